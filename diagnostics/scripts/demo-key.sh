#!/usr/bin/env bash
# Makes a demo key pair for diagnostics bundles outside the repository and
# installs its public half as the override key of the data folder, so that
# `vantri-diagnostics collect` encrypts to it and the private half can read
# the bundle back.
#   usage: demo-key.sh BIN_DIR SCRATCH_DIR   (PROGRAMDATA must be set)
set -euo pipefail

bin=${1:?usage: demo-key.sh BIN_DIR SCRATCH_DIR}
scratch=${2:?usage: demo-key.sh BIN_DIR SCRATCH_DIR}
: "${PROGRAMDATA:?PROGRAMDATA must name the demo ProgramData folder}"

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
keys="$(mkdir -p "$scratch/diag-keys" && cd "$scratch/diag-keys" && pwd)"
case "$keys/" in
  "$repo"/*) echo "demo-key: $keys is inside the repository; choose a scratch folder outside it" >&2; exit 1 ;;
esac

private="$keys/diag-demo-private.pem"
public="$keys/diag-demo-public.pem"
if [[ ! -f "$private" ]]; then
  "$bin/vantri-diagnostics-decrypt" keygen --private "$private" --public "$public" >/dev/null
fi

config="$PROGRAMDATA/Korvane/Vantri/config"
mkdir -p "$config"
install -m 0644 "$public" "$config/diag_encrypt.pem"

cat <<INFO
Diagnostics demo key
  private key : $private (mode 0600, outside the repository)
  public key  : installed as $config/diag_encrypt.pem
Collect and read back a bundle:
  $bin/vantri-diagnostics collect --output $scratch/bundles --verbose
  $bin/vantri-diagnostics-decrypt decrypt --key $private $scratch/bundles/VT_Acc_<tag>_<time>.vtdiag
INFO
