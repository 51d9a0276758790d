#!/usr/bin/env bash
# Brings the lab up, runs wardend in console mode inside hx-client and
# tessaro_ui beside it with the lab's deployment and browser.
# With a display (DISPLAY or WAYLAND_DISPLAY) the window opens there and the
# demo ends when it is closed (or on Ctrl-C). Without one, lab-ui-walk walks
# the window on a virtual display through the data policy, sign-in, connect
# and disconnect by its accessible names, and saves a screenshot of each
# screen under BUILD_DIR/screenshots/demo.
# Either way wardend is stopped at the end (its teardown runs); the lab stays
# up until `lab/lab.sh down`.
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

# wardend in the background; stopped by its id when the demo ends.
wardend_pid=
stop_wardend() {
  [[ -n "$wardend_pid" ]] || return 0
  kill -TERM "$wardend_pid" 2>/dev/null || true
  wait "$wardend_pid" 2>/dev/null || true
  wardend_pid=
  echo "demo: wardend stopped (its output: $scratch/wardend.log)"
}
trap stop_wardend EXIT
trap 'exit 130' INT TERM
ip netns exec hx-client env PROGRAMDATA="$programdata" VANTRI_SUPERVISOR_PIPE="$pipe" \
  VANTRI_CONSOLE_USER="$user" VANTRI_DNS_BACKEND=resolvconf VANTRI_RESOLV_CONF="$resolv" "$bin/wardend" \
  >"$scratch/wardend.log" 2>&1 &
wardend_pid=$!
for _ in $(seq 1 100); do
  [[ -S "$pipe" ]] && break
  sleep 0.1
done
if [[ ! -S "$pipe" ]]; then
  echo "demo: wardend did not open its pipe; its output:" >&2
  cat "$scratch/wardend.log" >&2
  exit 1
fi

cat <<INFO
Halcyra Access in the lab
  wardend     : console mode inside hx-client, output in $scratch/wardend.log
  ProgramData : $programdata
  pipe        : $pipe
  resolv.conf : $resolv (the service's DNS changes go here)
  lab state   : $HX_LAB_DIR (sign-in and registration servers, deployment.json)

While it runs, ask what the web host sees (the exit node's address while connected):
  ip netns exec hx-client bash -c 'exec 3<>/dev/tcp/198.51.100.80/80; printf "GET / HTTP/1.0\r\n\r\n" >&3; cat <&3'
or the service's full state report:
  $bin/wardend-pipe --pipe $pipe --request '{"action":"vpn.requestCurrentState"}' --count 7
Build an encrypted diagnostics bundle (probes and pings go to lab hosts only):
  ip netns exec hx-client env PROGRAMDATA=$programdata VANTRI_DIAGNOSTICS_SETTINGS=$diag_settings \\
    $bin/vantri-diagnostics collect --output $scratch
Remove the lab afterwards with: HX_LAB_DIR=$HX_LAB_DIR bash $here/lab.sh down
INFO

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "demo: opening the window on ${WAYLAND_DISPLAY:-$DISPLAY}; close it (or Ctrl-C) to end the demo"
  ip netns exec hx-client env XDG_CONFIG_HOME="$scratch/config" \
    VANTRI_DEPLOYMENT_FILE="$HX_LAB_DIR/deployment.json" BROWSER="$bin/lab-browser" \
    HX_LAB_TLS_CA="$HX_LAB_DIR/tls/ca.pem" VANTRI_SUPERVISOR_PIPE="$pipe" "$bin/tessaro_ui" || true
else
  screenshots="$(cd "$build" && pwd)/screenshots/demo"
  rm -rf "$screenshots"
  echo "demo: no display; walking the window on a virtual display through its accessible names"
  "$bin/lab-ui-walk" --bin "$bin" --lab-dir "$HX_LAB_DIR" --pipe "$pipe" --scratch "$scratch/ui" \
    --screenshots "$screenshots"
  echo "demo: one screenshot per screen:"
  ls -1 "$screenshots"/*.png
fi
