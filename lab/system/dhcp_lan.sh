#!/usr/bin/env bash
# Turns the lab's LAN into one whose client is managed: the client's end
# becomes a veth named eth0 with no address (its network manager configures
# it), and the router (192.0.2.1, 2001:db8:1::1) runs Debian's dnsmasq as
# the LAN's DHCP server and DNS, with names of its own and its queries
# logged. Run after `lab.sh up`; `lab.sh down` ends dnsmasq with the router.
#   dhcp_lan.sh up
# HX_LAB_DIR: the lab's state folder. Files there: lan-hosts (the LAN's
# names), dnsmasq.log (queries and leases), dnsmasq.leases.
set -euo pipefail

state=${HX_LAB_DIR:-/run/hx-lab}
router_mac=02:00:5e:00:00:01
# Renewals every 20 s (dnsmasq's shortest lease is 2 min): the managers
# re-apply their DNS at each, so every connected stretch of a test sees some.
renew_seconds=20

log() { echo "dhcp lan: $*" >&2; }

up() {
  [[ -e /run/netns/hx-router ]] || { log "the lab is not up"; return 1; }
  ip -n hx-client link del lan0 2>/dev/null || true
  ip link add eth0 netns hx-client type veth peer name lan0 netns hx-router
  ip -n hx-router link set lan0 address "$router_mac"
  ip -n hx-router addr add 192.0.2.1/24 dev lan0
  ip -n hx-router addr add 2001:db8:1::1/64 dev lan0 nodad
  ip -n hx-router link set lan0 up

  cat >"$state/lan-hosts" <<'HOSTS'
192.0.2.1 router.lan
192.0.2.53 printer.lan
HOSTS
  : >"$state/dnsmasq.log"
  # As root, so it writes its files in the lab's private folder.
  ip netns exec hx-router dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root --group=root \
    --interface=lan0 --bind-interfaces \
    --dhcp-range=192.0.2.100,192.0.2.150,2m --dhcp-authoritative --no-ping \
    --dhcp-option=option:router,192.0.2.1 --dhcp-option=option:dns-server,192.0.2.1 \
    --dhcp-option=option:T1,$renew_seconds \
    --no-resolv --no-hosts --addn-hosts="$state/lan-hosts" \
    --log-queries --log-facility="$state/dnsmasq.log" \
    --dhcp-leasefile="$state/dnsmasq.leases" --pid-file= </dev/null >"$state/dnsmasq.out" 2>&1 &
  echo $! >"$state/dnsmasq.pid"
  for _ in $(seq 1 100); do
    if grep -q "DHCP, IP range" "$state/dnsmasq.log" 2>/dev/null; then
      log "up"
      return 0
    fi
    kill -0 "$(cat "$state/dnsmasq.pid")" 2>/dev/null || break
    sleep 0.1
  done
  log "dnsmasq did not start: $(cat "$state/dnsmasq.out" "$state/dnsmasq.log" 2>/dev/null)"
  return 1
}

case "${1:-}" in
  up) up ;;
  *)
    echo "usage: $0 up" >&2
    exit 2
    ;;
esac
