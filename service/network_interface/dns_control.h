// Per-adapter DNS control: read, set, clear and restore to automatic, the
// IPv4 lease renewal that restore uses, and capture and apply of the
// settings that were in place before a takeover. The backends behind one
// seam change a link's DNS through whoever manages the link (NetworkManager,
// systemd-networkd) and directly elsewhere (systemd-resolved's per-link
// settings, or the resolv.conf file); which one serves a link follows what
// /etc/resolv.conf is and who manages the link.
// Stateless; callers serialise changes (the server's main lock).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/network_interface/address.h"
#include "service/network_interface/network_interface.h"
#include "service/network_interface/previous_dns.h"

namespace wardend::network_interface {

// What a backend can do to one link; addresses as IpAddress values.
class DnsBackend {
 public:
  virtual ~DnsBackend() = default;
  // "resolved", "resolvconf", "NetworkManager", ...
  virtual std::string name() const = 0;
  // The link's own static servers of one family (2 or 23); empty when the
  // link's DNS is automatic for that family.
  [[nodiscard]] virtual common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface& iface,
                                                                             std::uint16_t family) = 0;
  // Replaces the link's static servers of one family; an empty list clears
  // them, and when neither family then has any the link is automatic again
  // (as after revert).
  [[nodiscard]] virtual common::Status setStaticServers(const NetworkInterface& iface, std::uint16_t family,
                                                        const std::vector<IpAddress>& servers) = 0;
  // Returns the link to automatic DNS (both families).
  [[nodiscard]] virtual common::Status revert(const NetworkInterface& iface) = 0;
  // The servers in effect for the link now, both families, in order.
  [[nodiscard]] virtual common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface& iface) = 0;
  // Releases and renews the link's IPv4 lease; success at once when the
  // link has no DHCP lease to renew.
  [[nodiscard]] virtual common::Status renewDhcpV4(const NetworkInterface& iface) = 0;

  // Makes `v4` (IPv4 servers, in order) the link's only servers, with IPv6
  // DNS automatic; an empty list leaves both families cleared. The default
  // takes four steps through
  // setStaticServers (clear IPv4, clear IPv6, set IPv4, clear IPv6 again),
  // each failure naming its step; a backend that works through a manager
  // does it in one.
  [[nodiscard]] virtual common::Status replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4);
  // Drops the link's static servers of both families (default: through
  // setStaticServers, IPv4 first).
  [[nodiscard]] virtual common::Status clearServers(const NetworkInterface& iface);
  // True when the link belongs to a manager that keeps its own DNS
  // configuration: what the link had before a takeover comes back by
  // handing the link back (revert), never by pinning the servers a capture
  // saw, which would override the manager's own from then on.
  virtual bool ownerKeepsSettings(const NetworkInterface& /*iface*/) { return false; }
};

// A backend and why it was chosen, for the start-up line.
struct ChosenDnsBackend {
  std::unique_ptr<DnsBackend> backend;
  std::string reason;
};

// The operations of the service, over a backend. Their own error texts
// begin with "network_interface: "; a backend's failure to read the link's
// servers passes through unchanged where only a read was asked for.
class DnsControl {
 public:
  explicit DnsControl(DnsBackend& backend, std::chrono::milliseconds restoreWait = std::chrono::seconds(6));

  [[nodiscard]] common::Status SetDNSServers(const NetworkInterface& iface, const std::vector<IpAddress>& servers);
  [[nodiscard]] common::Status ClearDNSServers(const NetworkInterface& iface);
  // Clears, renews the IPv4 lease, then waits up to restoreWait for servers.
  [[nodiscard]] common::Status RestoreDNSServers(const NetworkInterface& iface);
  struct Effective {
    std::vector<IpAddress> v4;
    std::vector<IpAddress> v6;
  };
  [[nodiscard]] common::Result<Effective> EffectiveDNSServers(const NetworkInterface& iface);
  [[nodiscard]] common::Status RenewDHCPv4(const NetworkInterface& iface);
  [[nodiscard]] common::Result<bool> IsDNSv4FromDHCP(const NetworkInterface& iface);
  [[nodiscard]] common::Result<bool> IsDNSv6FromDHCP(const NetworkInterface& iface);
  [[nodiscard]] common::Result<PreviousDNSSettings> CapturePreviousDNSSettings(const NetworkInterface& iface);
  [[nodiscard]] common::Status ApplyPreviousDNSSettings(const NetworkInterface& iface,
                                                        const PreviousDNSSettings* settings);

 private:
  DnsBackend& backend_;
  std::chrono::milliseconds restore_wait_;
};

}  // namespace wardend::network_interface
