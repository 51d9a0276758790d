/*
 * Builds whole DNS operations on one link out of the single-family calls of a DnsBackend. A
 * takeover checks and reduces the server list, then hands it to replaceServers; the way back
 * clears the link, renews its lease and polls until servers appear. Capture records whether each
 * family was static or automatic, and apply later turns that record into either a restore or a new
 * set of static servers. DnsControl keeps no link state between calls, so the caller must capture
 * before it takes over and hold the record until it applies it.
 */
#include "service/network_interface/dns_control.h"

#include <algorithm>
#include <thread>

#include "common/format.h"

namespace wardend::network_interface {
namespace {

constexpr std::chrono::milliseconds kRestorePollInterval{250};

// Backends key a link by its GUID (on Linux the interface name), so all that
// can be checked here is that there is one.
common::Status parseGUID(const NetworkInterface& iface) {
  if (!iface.guid.empty()) return common::ok();
  const common::Error cause("empty adapter identifier", common::ErrorKind::kInvalid);
  return common::fail(common::errorf("network_interface: parse adapter GUID %q: %w", iface.guid, cause));
}

// Keeps the order of the input, which is the order the resolver sees.
std::vector<IpAddress> filterByFamily(const std::vector<IpAddress>& addrs, std::uint16_t family) {
  std::vector<IpAddress> out;
  std::copy_if(addrs.begin(), addrs.end(), std::back_inserter(out),
               [&](const IpAddress& a) { return a.family == family; });
  return out;
}

// The first occurrence stays in its place, so A, B, A becomes A, B. The scan is quadratic, which
// is fine for a handful of servers.
std::vector<IpAddress> dedupeAddrs(const std::vector<IpAddress>& addrs) {
  std::vector<IpAddress> out;
  for (const auto& a : addrs) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

std::vector<std::string> addrsToStrings(const std::vector<IpAddress>& addrs) {
  std::vector<std::string> out;
  out.reserve(addrs.size());
  for (const auto& a : addrs) out.push_back(a.toString());
  return out;
}

// An empty list is how setStaticServers is told to clear a family; `context` names the failing
// step in the error.
common::Status clearFamily(DnsBackend& backend, const NetworkInterface& iface, std::uint16_t family,
                           std::string_view context) {
  if (auto done = backend.setStaticServers(iface, family, {}); !done) {
    return common::fail(common::errorf("network_interface: %s: %w", context, done.error()));
  }
  return common::ok();
}

}  // namespace

// Stops at the first failing step and undoes nothing, so after an error the link may be left
// cleared. The set step is skipped for an empty list, since the first step has already cleared
// IPv4.
common::Status DnsBackend::replaceServers(const NetworkInterface& iface, const std::vector<IpAddress>& v4) {
  if (auto done = clearFamily(*this, iface, kFamilyIPv4, "clear IPv4 DNS"); !done) return done;
  if (auto done = clearFamily(*this, iface, kFamilyIPv6, "clear IPv6 DNS"); !done) return done;
  if (!v4.empty()) {
    if (auto done = setStaticServers(iface, kFamilyIPv4, v4); !done) {
      return common::fail(common::errorf("network_interface: set IPv4 DNS: %w", done.error()));
    }
  }
  return clearFamily(*this, iface, kFamilyIPv6, "re-clear IPv6 DNS");
}

common::Status DnsBackend::clearServers(const NetworkInterface& iface) {
  if (auto done = clearFamily(*this, iface, kFamilyIPv4, "clear IPv4 DNS"); !done) return done;
  return clearFamily(*this, iface, kFamilyIPv6, "clear IPv6 DNS");
}

// Holds a reference only: the backend must outlive this object.
DnsControl::DnsControl(DnsBackend& backend, std::chrono::milliseconds restoreWait)
    : backend_(backend), restore_wait_(restoreWait) {}

common::Status DnsControl::SetDNSServers(const NetworkInterface& iface, const std::vector<IpAddress>& servers) {
  if (servers.empty()) return common::fail("network_interface: no DNS servers provided");
  // The whole list is checked before the link is touched, so one invalid address leaves the old
  // servers in place.
  for (const auto& server : servers) {
    if (!server.valid()) return common::fail(common::sprintf("network_interface: invalid DNS server: %v", server));
  }
  if (auto parsed = parseGUID(iface); !parsed) return parsed;
  return backend_.replaceServers(iface, dedupeAddrs(filterByFamily(servers, kFamilyIPv4)));
}

common::Status DnsControl::ClearDNSServers(const NetworkInterface& iface) {
  if (auto parsed = parseGUID(iface); !parsed) return parsed;
  return backend_.clearServers(iface);
}

// Only a failed clear is reported. The renewal is best effort, as a link with a DHCP client that
// cannot be driven must still get its DNS back, and running out of time without seeing servers is
// also success.
common::Status DnsControl::RestoreDNSServers(const NetworkInterface& iface) {
  if (auto cleared = ClearDNSServers(iface); !cleared) return cleared;
  (void)RenewDHCPv4(iface);
  // The clock starts after the renewal, so a slow renewal does not use up the wait.
  const auto deadline = std::chrono::steady_clock::now() + restore_wait_;
  for (;;) {
    auto effective = EffectiveDNSServers(iface);
    // One server of either family is enough. A failed read counts as "none yet" and is tried
    // again.
    if (effective && (!effective->v4.empty() || !effective->v6.empty())) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    // Tested after the read, so a wait of zero still reads once and never sleeps.
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    // The last sleep is cut to the time left: with 100 ms remaining it sleeps 100 ms, not 250.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kRestorePollInterval));
  }
  return common::ok();
}

common::Result<DnsControl::Effective> DnsControl::EffectiveDNSServers(const NetworkInterface& iface) {
  auto servers = backend_.effectiveServers(iface);
  if (!servers) return common::fail(servers.error());
  return Effective{filterByFamily(*servers, kFamilyIPv4), filterByFamily(*servers, kFamilyIPv6)};
}

common::Status DnsControl::RenewDHCPv4(const NetworkInterface& iface) { return backend_.renewDhcpV4(iface); }

// The source is inferred: no static IPv4 servers on the link means automatic. No lease is looked
// at, so a link with no DHCP client also answers true.
common::Result<bool> DnsControl::IsDNSv4FromDHCP(const NetworkInterface& iface) {
  if (iface.guid.empty()) return common::fail("network_interface: adapter has no GUID, cannot probe DNS source");
  auto servers = backend_.staticServers(iface, kFamilyIPv4);
  if (!servers) return common::fail(servers.error());
  return servers->empty();
}

common::Result<bool> DnsControl::IsDNSv6FromDHCP(const NetworkInterface& iface) {
  if (iface.guid.empty()) {
    return common::fail("network_interface: adapter has no GUID, cannot probe IPv6 DNS source");
  }
  auto servers = backend_.staticServers(iface, kFamilyIPv6);
  if (!servers) return common::fail(servers.error());
  return servers->empty();
}

common::Result<PreviousDNSSettings> DnsControl::CapturePreviousDNSSettings(const NetworkInterface& iface) {
  auto v4_dhcp = IsDNSv4FromDHCP(iface);
  if (!v4_dhcp) {
    return common::fail(
        common::errorf("network_interface: determine IPv4 DNS source on %q: %w", iface.display_name, v4_dhcp.error()));
  }
  auto v6_dhcp = IsDNSv6FromDHCP(iface);
  if (!v6_dhcp) {
    return common::fail(
        common::errorf("network_interface: determine IPv6 DNS source on %q: %w", iface.display_name, v6_dhcp.error()));
  }
  PreviousDNSSettings settings;
  settings.interface_id = iface.display_name;
  settings.guid = iface.guid;
  settings.captured_at = std::chrono::system_clock::now();
  settings.v4_source = *v4_dhcp ? kDNSSourceDHCP : kDNSSourceStatic;
  settings.v6_source = *v6_dhcp ? kDNSSourceDHCP : kDNSSourceStatic;
  // With both families automatic there are no servers to save, so the effective read, and its
  // possible failure, is avoided.
  if (*v4_dhcp && *v6_dhcp) return settings;
  auto effective = EffectiveDNSServers(iface);
  if (!effective) {
    return common::fail(
        common::errorf("network_interface: read effective DNS on %q: %w", iface.display_name, effective.error()));
  }
  // The saved addresses come from the effective list, while the static list only decided the
  // source. An automatic family keeps an empty list.
  if (!*v4_dhcp) settings.v4_servers = addrsToStrings(effective->v4);
  if (!*v6_dhcp) settings.v6_servers = addrsToStrings(effective->v6);
  return settings;
}

// The IPv4 source picks the path: automatic goes to restore, static goes on to the checks below,
// and any other text is refused before the link is changed.
common::Status DnsControl::ApplyPreviousDNSSettings(const NetworkInterface& iface,
                                                    const PreviousDNSSettings* settings) {
  if (settings == nullptr) return common::fail("network_interface: cannot apply nil PreviousDNSSettings");
  if (settings->v4_source == kDNSSourceDHCP) return RestoreDNSServers(iface);
  if (settings->v4_source != kDNSSourceStatic) {
    return common::fail(common::sprintf("network_interface: unknown DNS source %q", settings->v4_source));
  }
  // The manager still holds the administrator's servers; handing the link
  // back brings them, and pinning them here would outlive a later change.
  if (backend_.ownerKeepsSettings(iface)) return RestoreDNSServers(iface);
  // SetDNSServers refuses an empty list, so a static record without servers is applied as a clear.
  if (settings->v4_servers.empty()) return ClearDNSServers(iface);
  std::vector<IpAddress> servers;
  // Every address is parsed before the link is changed; one bad entry fails the call and leaves
  // the current DNS as it is.
  for (const auto& text : settings->v4_servers) {
    auto parsed = parseAddress(text);
    if (!parsed) {
      const common::Error cause(common::sprintf("ParseAddr(%q): unable to parse IP", text),
                                common::ErrorKind::kInvalid);
      return common::fail(common::errorf("network_interface: parse saved DNS address %q: %w", text, cause));
    }
    servers.push_back(*parsed);
  }
  return SetDNSServers(iface, servers);
}

}  // namespace wardend::network_interface
