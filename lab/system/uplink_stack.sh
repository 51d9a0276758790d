#!/usr/bin/env bash
# Inside the booted Debian: hands the uplink eth0 to a network manager, which
# takes its IPv4 address and DNS from the LAN's DHCP server and gives it the
# static IPv6 address 2001:db8:1::10/64 through its own configuration; waits
# until the manager calls the uplink configured, the LAN's name printer.lan
# resolves and no IPv6 address is still tentative.
#   uplink_stack.sh nm_resolved   NetworkManager, DNS through systemd-resolved
#   uplink_stack.sh nm_file       NetworkManager writing /etc/resolv.conf, resolved masked
#   uplink_stack.sh networkd      systemd-networkd with systemd-resolved
set -euo pipefail

stack=${1:-}
ipv6=2001:db8:1::10/64

log() { echo "uplink stack: $*" >&2; }

network_manager() {
  local main_extra=$1
  mkdir -p /etc/NetworkManager/conf.d /etc/NetworkManager/system-connections
  # Debian's udev rule leaves veth devices unmanaged unless named eth*;
  # there is no udev here, so the device is named.
  cat >/etc/NetworkManager/conf.d/hx-lab.conf <<CONF
[main]
plugins=keyfile
no-auto-default=*
$main_extra

[device-eth0]
match-device=interface-name:eth0
managed=1
CONF
  install -m 0600 /dev/stdin /etc/NetworkManager/system-connections/lan.nmconnection <<CONF
[connection]
id=lan
type=ethernet
interface-name=eth0

[ipv4]
method=auto

[ipv6]
method=manual
addresses=$ipv6
CONF
  systemctl start NetworkManager
}

case "$stack" in
  nm_resolved)
    network_manager ""
    ;;
  nm_file)
    systemctl mask --now --quiet systemd-resolved
    rm -f /etc/resolv.conf
    : >/etc/resolv.conf
    network_manager $'dns=default\nrc-manager=file'
    ;;
  networkd)
    cat >/etc/systemd/network/20-eth0.network <<CONF
[Match]
Name=eth0

[Network]
DHCP=ipv4
Address=$ipv6
IPv6AcceptRA=no
CONF
    systemctl start systemd-networkd
    ;;
  *)
    echo "usage: $0 nm_resolved|nm_file|networkd" >&2
    exit 2
    ;;
esac

configured() {
  if [[ $stack == networkd ]]; then
    networkctl list --no-legend eth0 | grep -q " configured"
  else
    [[ "$(nmcli -g GENERAL.STATE device show eth0)" == "100 (connected)" ]]
  fi
}

for _ in $(seq 1 300); do
  if configured && [[ "$(getent ahostsv4 printer.lan | awk 'NR == 1 { print $1 }')" == 192.0.2.53 ]] &&
    ip -6 addr show dev eth0 | grep -q "inet6 ${ipv6%/*}/" && ip -6 addr show dev eth0 | grep -q "inet6 fe80:" &&
    [[ -z "$(ip -6 addr show dev eth0 tentative)" ]]; then
    log "$stack ready"
    exit 0
  fi
  sleep 0.1
done
log "$stack: printer.lan does not resolve or $ipv6 is not usable within 30 s"
ip addr show dev eth0 >&2 || true
cat /etc/resolv.conf >&2 || true
exit 1
