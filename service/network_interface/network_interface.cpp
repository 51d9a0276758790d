/*
 * Turns raw link and address rows into the adapter records that the rest of the service compares
 * and searches. Enumerate reads links, then addresses, and hands both to interfacesFromRows, which
 * builds one record per link, drops the ignored ones and sorts the rest. The naming, visibility
 * and filter rules are small pure functions that buildInterface and interfacesFromRows apply. No
 * state is kept between calls, so a failed read leaves nothing behind.
 */
#include "service/network_interface/network_interface.h"

#include <algorithm>
#include <cstdio>

#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

namespace {

// All 32 bits set; it needs the 64-bit type, as it would not fit in a signed 32-bit MTU.
constexpr std::int64_t kAllBitsMTU = 4294967295;
constexpr std::uint32_t kOperStatusUp = 1;
constexpr std::uint32_t kOperStatusDown = 2;

// Folds only A to Z, so the bytes of multi-byte UTF-8 characters pass through unchanged and the
// locale plays no part.
std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string adapterID(std::string_view name, std::uint64_t luid, std::int32_t index) {
  if (!name.empty()) return std::string(name);
  if (luid != 0) return "luid:" + std::to_string(luid);
  return "ifindex:" + std::to_string(index);
}

std::string physicalAddressString(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two hex digits and the terminating NUL need three bytes.
  char buf[4];
  std::size_t n = std::min<std::size_t>(bytes.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::uint32_t adapterMetric(std::uint32_t ipv4_metric, std::uint32_t ipv6_metric) {
  if (ipv4_metric != 0 && ipv6_metric != 0) return std::min(ipv4_metric, ipv6_metric);
  return ipv4_metric != 0 ? ipv4_metric : ipv6_metric;
}

bool isLikelyFilterInterface(std::string_view name) {
  static constexpr std::string_view kMarks[] = {
      "-wfp ", "-qos packet scheduler", "-native mac layer lightweight filter",
      "-802.3 mac layer lightweight filter", "lightweight filter"};
  std::string lower = lowerASCII(name);
  return std::ranges::any_of(kMarks, [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

bool isLikelyShellVisible(const NetworkInterface& iface) {
  if (iface.display_name.empty() || isLikelyFilterInterface(iface.display_name)) return false;
  // An address is enough, even on loopback; without one, the adapter needs a positive MTU and must
  // not be loopback.
  return !iface.ip_addresses.empty() || (iface.mtu > 0 && !iface.is_loopback);
}

bool shouldIgnoreAdapter(const NetworkInterface& iface) {
  // A link that is down stays in the picture while it still has an address, so losing carrier
  // shows as a change and not as a removal. A link that is up stays even without addresses.
  return iface.is_loopback || iface.mtu <= 0 || iface.mtu == kAllBitsMTU || iface.display_name.empty() ||
         (iface.ip_addresses.empty() && !iface.is_up);
}

bool isUsableRouteInterface(const NetworkInterface& iface) {
  return iface.is_up && iface.oper_status == kOperStatusUp && !iface.is_loopback && iface.mtu > 0;
}

NetworkInterface buildInterface(const LinkRow& link, const std::vector<AddressRow>& addresses) {
  NetworkInterface iface;
  // Linux has one identifier per link, the ifindex, which serves as both LUID and index.
  iface.luid = link.index > 0 ? static_cast<std::uint64_t>(link.index) : 0;
  // Reads luid, so it must follow that assignment: an unnamed link with index 7 becomes "luid:7",
  // and the "ifindex:" form is left for indexes of 0 or below.
  iface.id = adapterID(link.name, iface.luid, link.index);
  iface.name = link.name;
  iface.guid = link.name;
  iface.display_name = link.alias.empty() ? link.name : link.alias;
  iface.index = link.index;
  iface.mac_address = physicalAddressString(link.hardware_address);
  for (const AddressRow& row : addresses) {
    if (row.link_index != link.index || !row.address.valid()) continue;
    std::string text = row.address.toString();
    if (row.prefix_length != 0) text += "/" + std::to_string(row.prefix_length);
    iface.ip_addresses.push_back(std::move(text));
  }
  iface.is_up = link.up;
  iface.oper_status = link.up ? kOperStatusUp : kOperStatusDown;
  iface.is_loopback = link.loopback;
  iface.is_point_to_point = link.point_to_point;
  iface.is_multicast = link.multicast;
  iface.mtu = link.mtu;
  iface.if_type = link.type;
  iface.metric = adapterMetric(0, 0);
  // Both checks read fields of the record, so they must run after the display name, addresses,
  // loopback flag and MTU are set.
  iface.is_shell_visible = isLikelyShellVisible(iface);
  iface.is_filter_iface = isLikelyFilterInterface(iface.display_name);
  return iface;
}

std::vector<NetworkInterface> interfacesFromRows(const std::vector<LinkRow>& links,
                                                 const std::vector<AddressRow>& addresses) {
  std::vector<NetworkInterface> out;
  for (const LinkRow& link : links) {
    NetworkInterface iface = buildInterface(link, addresses);
    if (!shouldIgnoreAdapter(iface)) out.push_back(std::move(iface));
  }
  // Links with equal indexes keep their listing order.
  std::ranges::stable_sort(out, {}, &NetworkInterface::index);
  return out;
}

common::Result<std::vector<NetworkInterface>> Enumerate(OsNetwork& os) {
  auto links = os.listLinks();
  if (!links) return common::fail(links.error().wrap("network_interface: list links"));
  auto addresses = os.listAddresses();
  if (!addresses) return common::fail(addresses.error().wrap("network_interface: list addresses"));
  return interfacesFromRows(*links, *addresses);
}

std::optional<NetworkInterface> findInterfaceForRoute(const std::vector<NetworkInterface>& snapshot,
                                                      std::uint64_t luid, std::uint32_t index) {
  // A LUID that matches no record falls through to the index search; 0 in either argument skips
  // that search.
  if (luid != 0) {
    for (const auto& iface : snapshot) {
      if (iface.luid == luid) return iface;
    }
  }
  if (index != 0) {
    for (const auto& iface : snapshot) {
      if (iface.index != 0 && static_cast<std::uint32_t>(iface.index) == index) return iface;
    }
  }
  return std::nullopt;
}

}  // namespace wardend::network_interface
