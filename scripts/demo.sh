#!/usr/bin/env bash
# Starts wardend in console mode on a scratch ProgramData and pipe, and shows
# how to talk to it. Ctrl-C stops it (the teardown runs and is reported).
set -euo pipefail

build=${1:-build-release}
bin="$(cd "$build/bin" && pwd)"
scratch=$(mktemp -d /tmp/halcyra-demo.XXXXXX)
export PROGRAMDATA="$scratch/ProgramData"
export VANTRI_SUPERVISOR_PIPE="$scratch/ai.korvane.supervisor"
export VANTRI_CONSOLE_USER="${SUDO_USER:-$(id -un)}"
mkdir -p "$PROGRAMDATA"
# Bundles of this demo are encrypted to a key pair made for it, outside the repository.
bash "$(dirname "$0")/../diagnostics/scripts/demo-key.sh" "$bin" "$scratch"

cat <<INFO
Halcyra Access supervisor (wardend), console mode
  ProgramData : $PROGRAMDATA
  pipe        : $VANTRI_SUPERVISOR_PIPE
  console user: $VANTRI_CONSOLE_USER

In another terminal, ask for the full state report (seven updates):
  $bin/wardend-pipe --pipe $VANTRI_SUPERVISOR_PIPE --request '{"action":"vpn.requestCurrentState"}' --count 7

Store trusted networks, or watch every update for a minute:
  $bin/wardend-pipe --pipe $VANTRI_SUPERVISOR_PIPE --request '{"action":"trustedNetworks.set","trustedNetworks":[{"name":"Home","gatewayMacs":["02:00:00:00:00:01"]}]}' --count 8
  $bin/wardend-pipe --pipe $VANTRI_SUPERVISOR_PIPE --listen --seconds 60

Diagnostic listener (inside its namespace): nsenter --net=/proc/<pid>/ns/net curl http://127.0.0.1:6060/debug/pprof/
Stop with Ctrl-C.
INFO

# Until the lab world exists, the service runs in a network namespace of its
# own with only loopback, so it cannot change this machine's routes or DNS.
exec unshare --net -- "$bin/wardend"
