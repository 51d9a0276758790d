#!/usr/bin/env bash
# Installs the Debian packages the build, tests and lab need, and only those
# that are missing. Safe to run again; needs root (or sudo) when something is missing.
# `install-deps.sh fuzz` adds the clang that `make fuzz` builds with.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache make
  # libraries
  nlohmann-json3-dev libfyaml-dev libre2-dev libssl-dev libzip-dev libcli11-dev libfmt-dev
  libcpp-httplib-dev libnl-3-dev libnl-route-3-dev libnl-genl-3-dev libsystemd-dev
  libnftables-dev libgoogle-perftools-dev qt6-base-dev qcoro-qt6-dev fonts-material-design-icons-iconfont
  libsecret-1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev dbus
  # run time, lab and integration tests
  nebula iproute2 iputils-ping procps nftables xvfb xauth
  # driving the real window through accessibility (end-to-end test, demo, UI benchmark)
  at-spi2-core libatspi2.0-dev libxcb1-dev
  # a tray host on the virtual display, and pointer clicks on its icons (XTest)
  trayer libxcb-xtest0-dev
  # system tests: a booted Debian in a container (the recommended libnss-mymachines
  # would edit this machine's nsswitch.conf, hence no recommends below)
  systemd-container debootstrap
  # the DHCP server with names of its own on the LAN of the system tests' managed uplinks
  dnsmasq-base
  # the Debian package: dependencies from the binaries, and its checks
  dpkg-dev file lintian
)

if [[ "${1:-}" == fuzz ]]; then
  # Clang 14 cannot build libstdc++'s std::expected; 16 can.
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if ((EUID != 0)); then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
