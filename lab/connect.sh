#!/usr/bin/env bash
# Sends wardend a vpn.connect for the lab network, as the client would, and
# shows the updates for 15 seconds. The key stays in memory, never in a file.
#   lab/connect.sh BIN_DIR PIPE [full|split]
#   full: everything through the exit node (default); split: the web host's range stays outside.
set -euo pipefail

bin=${1:?usage: lab/connect.sh BIN_DIR PIPE [full|split]}
pipe=${2:?usage: lab/connect.sh BIN_DIR PIPE [full|split]}
mode=${3:-full}
pki="${HX_LAB_DIR:-/run/hx-lab}/pki"

# The PEM texts hold neither quotes nor backslashes; lines become \n for JSON.
pem() { echo "  $2: |"; sed 's/^/    /' "$pki/$1"; }
config=$(
  pem ca.crt ca
  pem lab-client.crt cert
  pem lab-client.key key
  cat <<'YAML'
static_host_map:
  '10.42.0.1': ['203.0.113.10:4242']
firewall:
  outbound: [{port: any, proto: any, host: any}]
  inbound: [{port: any, proto: any, host: any}]
lighthouse:
  am_lighthouse: false
  interval: 60
  hosts: ['10.42.0.1']
listen: {host: '[::]', port: 0, read_buffer: 10485760, write_buffer: 10485760}
logging: {format: text, level: info}
punchy: {punch: true}
cipher: aes
tun:
  dev: halcyra0
  unsafe_routes:
    - {route: 0.0.0.0/1, via: 10.42.0.20, install: true}
    - {route: 128.0.0.0/1, via: 10.42.0.20, install: true}
YAML
)
config="pki:"$'\n'"$config"
split='[]'
[[ "$mode" == split ]] && split='["198.51.100.0/24"]'
request='{"action":"vpn.connect","config":"'"${config//$'\n'/\\n}"'",'
request+='"dnsServers":[{"nebula_ip":"10.42.0.1","name":"lab-lighthouse"}],'
request+='"exitNode":{"public_ip":"203.0.113.20","nebula_ip":"10.42.0.20","name":"lab-exit"},'
request+='"splitTunnelCidrs":'"$split"'}'
exec "$bin/wardend-pipe" --pipe "$pipe" --request "$request" --seconds 15
