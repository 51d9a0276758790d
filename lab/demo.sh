#!/usr/bin/env bash
# Brings the lab up and runs wardend in console mode inside hx-client, ready
# for a client. Ctrl-C stops it (the teardown runs and is reported); the lab
# stays up until `lab/lab.sh down`.
#   lab/demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: lab/demo.sh BUILD_DIR}
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "$build/bin" && pwd)"
if ((EUID != 0)); then
  echo "demo: needs root to build the lab's network namespaces" >&2
  exit 1
fi
export HX_LAB_DIR=${HX_LAB_DIR:-/run/hx-lab}
export HX_LAB_BIN="$bin"
bash "$here/lab.sh" up

scratch=$(mktemp -d /tmp/halcyra-demo.XXXXXX)
programdata="$scratch/ProgramData"
pipe="$scratch/ai.korvane.supervisor"
resolv="$scratch/resolv.conf"
user="${SUDO_USER:-$(id -un)}"
mkdir -p "$programdata"
printf '# the demo machine'"'"'s own\nnameserver 192.0.2.53\n' >"$resolv"
# Bundles of this demo are encrypted to a key pair made for it, outside the repository.
PROGRAMDATA="$programdata" bash "$here/../diagnostics/scripts/demo-key.sh" "$bin" "$scratch"
# The diagnostics tool's pings and probes go to lab hosts only.
diag_settings="$scratch/diagnostics-settings.json"
cat >"$diag_settings" <<JSON
{"pingTargetA": "203.0.113.10", "pingTargetB": "198.51.100.80", "lookupName": "lab-exit",
 "webHost": "198.51.100.80", "webPort": "80", "connectTestHost": "198.51.100.80", "connectTestPort": "80",
 "resolvConfFiles": ["$resolv"]}
JSON

cat <<INFO
Halcyra Access supervisor (wardend), console mode, inside the lab's hx-client
  ProgramData : $programdata
  pipe        : $pipe
  resolv.conf : $resolv (the service's DNS changes go here)
  lab state   : $HX_LAB_DIR

In another terminal, connect through the lab (lighthouse 203.0.113.10, exit node 203.0.113.20;
"split" keeps the web host's range 198.51.100.0/24 outside the tunnel):
  HX_LAB_DIR=$HX_LAB_DIR bash $here/connect.sh $bin $pipe full
Ask what the web host sees (the exit node's address while connected):
  ip netns exec hx-client bash -c 'exec 3<>/dev/tcp/198.51.100.80/80; printf "GET / HTTP/1.0\r\n\r\n" >&3; cat <&3'
Disconnect, or ask for the full state report:
  $bin/wardend-pipe --pipe $pipe --request '{"action":"vpn.disconnect"}' --seconds 5
  $bin/wardend-pipe --pipe $pipe --request '{"action":"vpn.requestCurrentState"}' --count 7
Build an encrypted diagnostics bundle (probes and pings go to lab hosts only):
  ip netns exec hx-client env PROGRAMDATA=$programdata VANTRI_DIAGNOSTICS_SETTINGS=$diag_settings \\
    $bin/vantri-diagnostics collect --output $scratch
Stop with Ctrl-C; remove the lab with: HX_LAB_DIR=$HX_LAB_DIR bash $here/lab.sh down
INFO

exec ip netns exec hx-client env PROGRAMDATA="$programdata" VANTRI_SUPERVISOR_PIPE="$pipe" \
  VANTRI_CONSOLE_USER="$user" VANTRI_DNS_BACKEND=resolvconf VANTRI_RESOLV_CONF="$resolv" "$bin/wardend"
