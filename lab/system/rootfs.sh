#!/usr/bin/env bash
# The root file system of the system tests' booted Debian: debootstrap minbase
# of bookworm with systemd, resolved, logind and polkit, NetworkManager (off
# until a test starts it), nftables, Nebula, and the libraries the given
# programs load. Built once per machine into a cache
# folder named for its recipe, atomically, and reused; prints its path.
#   rootfs.sh <program>...
# Exits 77 (a skip for CTest) when not root.
set -euo pipefail

cache=/var/cache/hx-system
suite=bookworm

log() { echo "rootfs: $*" >&2; }

if ((EUID != 0)); then
  log "needs root (debootstrap and chroot); skipped"
  exit 77
fi
if (($# == 0)); then
  echo "usage: $0 <program>..." >&2
  exit 2
fi

# The suite's first mirror in this machine's apt sources, one-line or deb822.
mirror() {
  local found=""
  if [[ -f /etc/apt/sources.list ]]; then
    found=$(awk -v suite="$suite" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == suite) { print $i; exit } }' /etc/apt/sources.list)
  fi
  if [[ -z "$found" ]]; then
    found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
      function flush() { if (uri != "" && has_suite && deb) { print uri; uri = ""; exit } uri = ""; has_suite = 0; deb = 0 }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) has_suite = 1 }
      END { flush() }')
  fi
  [[ -n "$found" ]] || { log "no $suite mirror in /etc/apt/sources.list or sources.list.d"; return 1; }
  echo "$found"
}

# The Debian packages that hold the shared libraries the programs load (by
# the names ldd gives and the files they lead to, as usr-merge moved some).
library_packages() {
  local lib paths=()
  while read -r lib; do
    paths+=("$lib" "$(readlink -f "$lib")")
  done < <(ldd "$@" | awk '/=> \// { print $3 }' | sort -u)
  # dpkg -S fails when any one path is unknown, though it found the others.
  dpkg -S "${paths[@]}" 2>/dev/null | cut -d: -f1 | sort -u || true
}

# What the tests expect inside, beyond the packages. Its text is part of the
# cache key, so a change here builds a new root.
customize() {
  local root=$1
  echo hx-system >"$root/etc/hostname"
  mkdir -p "$root/etc/systemd/resolved.conf.d"
  # The lab's names are single labels (lab-client) and only the lab answers:
  # no fallback servers, no multicast name protocols on the LAN.
  cat >"$root/etc/systemd/resolved.conf.d/hx-system.conf" <<'CONF'
[Resolve]
ResolveUnicastSingleLabel=yes
FallbackDNS=
LLMNR=no
MulticastDNS=no
CONF
  # Timers that would reach for a network or rewrite the cached system.
  local unit
  for unit in apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer; do
    ln -sf /dev/null "$root/etc/systemd/system/$unit"
  done
  # Installed for the tests that put the uplink in its hands; the others
  # boot without it, and a test starts it with its own settings.
  chroot "$root" systemctl disable --quiet NetworkManager.service NetworkManager-wait-online.service \
    NetworkManager-dispatcher.service
  # People who log in during the tests.
  chroot "$root" useradd --create-home --shell /bin/bash alice
  chroot "$root" useradd --create-home --shell /bin/bash bob
}

# pkexec and nftables: the diagnostics tool run as root from the screen, and
# the firewall ruleset it collects; NetworkManager for the machines whose
# uplink it manages.
base=(systemd systemd-sysv dbus libpam-systemd systemd-resolved polkitd pkexec iproute2 nebula network-manager nftables)
mapfile -t libs < <(library_packages "$@")
packages=$(printf '%s\n' "${base[@]}" "${libs[@]}" | sort -u | paste -sd, -)
key=$( (echo "$suite $packages"; declare -f customize) | sha256sum | cut -c1-12)
root="$cache/$suite-$key"

# Each use marks the root, so roots that other trees of the repository (or
# a release build's benchmarks) still use stay while they are in use. A
# root appears whole (it is moved into place), so one that is there needs
# no wait for the build of another recipe.
use_built() {
  [[ -d "$root" ]] || return 1
  touch "$root.used"
  echo "$root"
}
use_built && exit 0
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
use_built && exit 0

url=$(mirror)
work=$(mktemp -d "$cache/.build-$suite-XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
started=$SECONDS
log "building $root from $url (packages: $packages)"
debootstrap --variant=minbase --include="$packages" "$suite" "$work/root" "$url" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  log "debootstrap failed"
  exit 1
}
customize "$work/root"
rm -f "$work/root/var/cache/apt/archives/"*.deb
mv -T "$work/root" "$root"
touch "$root.used"
log "built in $((SECONDS - started)) s"
# Roots of other recipes that nothing has used for two days.
for old in "$cache/$suite"-*; do
  [[ -d "$old" && "$old" != "$root" ]] || continue
  if [[ -z "$(find "$old.used" -mtime -2 2>/dev/null)" ]]; then
    rm -rf --one-file-system "$old"
    rm -f "$old.used"
  fi
done
echo "$root"
