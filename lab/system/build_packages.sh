#!/usr/bin/env bash
# The system tests' Debian packages: the build tree packed twice by its CPack
# rules, as build numbers 1 and 2 (an upgrade of the same binaries), into
# <folder>/halcyra-access_<version>_<arch>.deb.
#   build_packages.sh <CPackConfig.cmake> <folder>
set -euo pipefail

config=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
pids=()
for number in 1 2; do
  (HX_BUILD_NUMBER=$number cpack --config "$config" -B "$out/work-$number" >"$out/cpack-$number.log" 2>&1 &&
    mv "$out/work-$number"/halcyra-access_*.deb "$out/") &
  pids+=($!)
done
failed=0
for number in 1 2; do
  if ! wait "${pids[number - 1]}"; then
    tail -n 30 "$out/cpack-$number.log" >&2
    echo "build_packages: cpack of build $number failed" >&2
    failed=1
  fi
done
rm -rf "$out"/work-*
exit $failed
