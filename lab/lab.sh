#!/usr/bin/env bash
# The lab world: network namespaces on documentation ranges, wired only to
# each other (DESIGN section 7).
#   lab.sh up | down | status
# HX_LAB_DIR: state folder (default /run/hx-lab); HX_LAB_BIN: folder with
# nebula, nebula-cert and lab-web (default build/bin of this repository).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
state=${HX_LAB_DIR:-/run/hx-lab}
bin=${HX_LAB_BIN:-$here/../build/bin}
bin=$(cd "$bin" 2>/dev/null && pwd || echo "$bin")
namespaces=(hx-client hx-router hx-lighthouse hx-exit hx-web)

router_mac=02:00:5e:00:00:01
client_lan=192.0.2.10
lighthouse_public=203.0.113.10
exit_public=203.0.113.20
web_public=198.51.100.80
lighthouse_overlay=10.42.0.1
exit_overlay=10.42.0.20
client_overlay=10.42.0.17
overlay_prefix=16

log() { echo "lab: $*" >&2; }

find_tool() {
  if [[ -x "$bin/$1" ]]; then
    echo "$bin/$1"
  elif command -v "$1" >/dev/null; then
    command -v "$1"
  else
    log "$1 not found in $bin or on PATH"
    return 1
  fi
}

exists() { [[ -e "/run/netns/$1" ]]; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Waits up to about 10 s for an address to show up in a namespace.
wait_for_address() {
  local ns=$1 address=$2
  for _ in $(seq 1 100); do
    if ip -n "$ns" -4 addr show | grep -q "inet $address/"; then return 0; fi
    sleep 0.1
  done
  log "$address did not come up in $ns"
  return 1
}

make_pki() {
  local cert
  cert=$(find_tool nebula-cert)
  mkdir -p "$state/pki"
  chmod 700 "$state/pki"
  (
    cd "$state/pki"
    "$cert" ca -name "Halcyra Lab CA" -duration 48h
    "$cert" sign -name lab-lighthouse -ip "$lighthouse_overlay/$overlay_prefix"
    "$cert" sign -name lab-exit -ip "$exit_overlay/$overlay_prefix" -subnets "0.0.0.0/1,128.0.0.0/1"
    "$cert" sign -name lab-client -ip "$client_overlay/$overlay_prefix"
  ) >/dev/null
}

# Nebula configuration of a lab host: name, device, static host map, lighthouse part.
write_nebula_config() {
  local name=$1 dev=$2 hosts=$3 lighthouse=$4
  cat >"$state/$name.yml" <<YAML
pki:
  ca: $state/pki/ca.crt
  cert: $state/pki/lab-$name.crt
  key: $state/pki/lab-$name.key
static_host_map:
$hosts
lighthouse:
$lighthouse
listen:
  host: 0.0.0.0
  port: 4242
punchy:
  punch: false
tun:
  dev: $dev
logging:
  format: text
  level: info
firewall:
  outbound:
    - port: any
      proto: any
      host: any
  inbound:
    - port: any
      proto: any
      host: any
YAML
}

start_nebula() {
  local ns=$1 name=$2
  ip netns exec "$ns" "$state/lab-nebula" -config "$state/$name.yml" >"$state/$name.log" 2>&1 &
  echo $! >"$state/$name.pid"
}

up() {
  if exists hx-client; then
    log "already up"
    return 0
  fi
  local nebula
  nebula=$(find_tool nebula)
  find_tool lab-web >/dev/null
  mkdir -p "$state"
  # A copy, not a link: the process name comes from the file name, and the
  # service kills every process named nebula.
  cp -L "$nebula" "$state/lab-nebula"
  make_pki

  for ns in "${namespaces[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done

  # The LAN: the client and its router.
  ip link add lan0 netns hx-client type veth peer name lan0 netns hx-router
  ip -n hx-router link set lan0 address "$router_mac"
  ip -n hx-router addr add 192.0.2.1/24 dev lan0
  ip -n hx-client addr add "$client_lan/24" dev lan0
  ip -n hx-router link set lan0 up
  ip -n hx-client link set lan0 up
  ip -n hx-client route add default via 192.0.2.1 dev lan0
  # The gateway's MAC is known before the service starts, as on a LAN in use.
  ip -n hx-client neigh replace 192.0.2.1 lladdr "$router_mac" dev lan0 nud permanent

  # The public side: lighthouse and exit node on one segment, the web host on another.
  ip -n hx-router link add inet0 type bridge
  ip -n hx-router addr add 203.0.113.1/24 dev inet0
  ip -n hx-router link set inet0 up
  local ns address
  for pair in hx-lighthouse:$lighthouse_public hx-exit:$exit_public; do
    ns=${pair%%:*}
    address=${pair#*:}
    ip link add eth0 netns "$ns" type veth peer name "${ns#hx-}" netns hx-router
    ip -n hx-router link set "${ns#hx-}" master inet0 up
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" route add default via 203.0.113.1 dev eth0
  done
  ip link add eth0 netns hx-web type veth peer name web netns hx-router
  ip -n hx-router addr add 198.51.100.1/24 dev web
  ip -n hx-router link set web up
  ip -n hx-web addr add "$web_public/24" dev eth0
  ip -n hx-web link set eth0 up
  ip -n hx-web route add default via 198.51.100.1 dev eth0
  in_ns hx-router sysctl -qw net.ipv4.ip_forward=1

  # The exit node forwards the overlay's traffic to the internet side under its own address.
  in_ns hx-exit sysctl -qw net.ipv4.ip_forward=1
  in_ns hx-exit nft -f - <<NFT
table ip hx-lab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    ip saddr $client_overlay/$overlay_prefix oifname "eth0" masquerade
  }
}
NFT

  write_nebula_config lighthouse hxlh0 "  {}" "  am_lighthouse: true
  serve_dns: true
  dns:
    host: $lighthouse_overlay
    port: 53"
  write_nebula_config exit hxexit0 "  '$lighthouse_overlay': ['$lighthouse_public:4242']" "  am_lighthouse: false
  interval: 5
  hosts:
    - '$lighthouse_overlay'"
  start_nebula hx-lighthouse lighthouse
  wait_for_address hx-lighthouse "$lighthouse_overlay"
  start_nebula hx-exit exit
  wait_for_address hx-exit "$exit_overlay"

  ip netns exec hx-web "$(find_tool lab-web)" "$web_public" 80 >"$state/web.log" 2>&1 &
  echo $! >"$state/web.pid"
  HX_LAB_DIR="$state" HX_LAB_BIN="$bin" bash "$here/servers/servers.sh" up
  log "up (state in $state)"
}

down() {
  local pids
  for ns in "${namespaces[@]}"; do
    exists "$ns" || continue
    # Everything still running inside the lab goes with it.
    pids=$(ip netns pids "$ns" || true)
    if [[ -n "$pids" ]]; then
      kill $pids 2>/dev/null || true
      for _ in $(seq 1 50); do
        [[ -z "$(ip netns pids "$ns" || true)" ]] && break
        sleep 0.1
      done
      pids=$(ip netns pids "$ns" || true)
      [[ -n "$pids" ]] && kill -9 $pids 2>/dev/null || true
    fi
    ip netns del "$ns" || true
  done
  rm -rf "$state"
  log "down"
}

status() {
  local missing=0
  for ns in "${namespaces[@]}"; do
    if exists "$ns"; then
      echo "$ns: up, processes: $(ip netns pids "$ns" | tr '\n' ' ')"
    else
      echo "$ns: absent"
      missing=1
    fi
  done
  return $missing
}

case "${1:-}" in
  up)
    # A subshell keeps errexit in force inside up (a condition would turn it off).
    set +e
    (
      set -e
      up
    )
    rc=$?
    set -e
    if ((rc != 0)); then
      log "up failed; removing what was made"
      down
      exit 1
    fi
    ;;
  down) down ;;
  status) status ;;
  *)
    echo "usage: $0 up|down|status" >&2
    exit 2
    ;;
esac
