#!/usr/bin/env bash
# Saves a PNG of the tessaro_ui window as Qt itself draws it, under a virtual
# X server (no display needed). The program quits after the grab. A sanitizer
# build's leak report is off here: the X and D-Bus client libraries keep
# buffers to the end, and this is no test.
# Usage: host/scripts/screenshot.sh <build dir> [output.png]
set -euo pipefail

build_dir=${1:?usage: screenshot.sh <build dir> [output.png]}
out=$(realpath -m "${2:-$build_dir/screenshots/tessaro_ui.png}")
program="$build_dir/bin/tessaro_ui"
[[ -x "$program" ]] || { echo "screenshot: $program not built" >&2; exit 1; }
mkdir -p "$(dirname "$out")"

# A private scratch world: no real credentials, service socket or lock files.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"

env -u VANTRI_AUTOSTART_TASK \
  QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$scratch/run" \
  XDG_CONFIG_HOME="$scratch/config" \
  VANTRI_SUPERVISOR_PIPE="$scratch/no-service" \
  TESSARO_UI_SCREENSHOT="$out" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  timeout 120 xvfb-run -a -s "-screen 0 1600x900x24" "$program"
echo "screenshot: $out"
