/*
 * Turns the neighbour table and the wireless state, both read through the OsNetwork passed in,
 * into a gateway's MAC text and a network name. The MAC lookup reads only the table of the
 * address's family and settles on the first matching row. When none matches, the reason carries a
 * bounded dump of the table, so a log line alone shows what was searched.
 */
#include "service/network_interface/gateway_identity.h"

#include <algorithm>
#include <cstdio>

#include "common/format.h"

namespace wardend::network_interface {

namespace {

constexpr std::size_t kMaxPhysicalAddress = 32;
constexpr std::size_t kSummaryRows = 12;
constexpr std::size_t kMaxSSID = 32;

}  // namespace

std::string formatMAC(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ':';
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::string summariseNeighbours(const std::vector<NeighbourRow>& rows) {
  std::string out;
  std::size_t shown = std::min(rows.size(), kSummaryRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const NeighbourRow& row = rows[i];
    if (i > 0) out += "; ";
    std::string address = row.address.valid() ? row.address.toString() : "<unparsed>";
    // Longer addresses are cut, so a 40-byte one prints its first 32 bytes.
    std::size_t length = std::min(row.hardware_address.size(), kMaxPhysicalAddress);
    std::vector<std::uint8_t> hw(row.hardware_address.begin(),
                                 row.hardware_address.begin() + static_cast<std::ptrdiff_t>(length));
    std::string mac = hw.empty() ? "<none>" : formatMAC(hw);
    out += common::sprintf("[fam=%d %s mac=%s state=%d]", row.family, address, mac, row.state);
  }
  // With 20 rows this adds "; ... 8 more".
  if (rows.size() > kSummaryRows) out += common::sprintf("; ... %d more", rows.size() - kSummaryRows);
  return out;
}

MACLookup LookupMACForIPWithReason(OsNetwork& os, const IpAddress& ip) {
  if (!ip.valid()) return MACLookup::because("ip is invalid");
  auto rows = os.listNeighbours(ip.family);
  if (!rows) return MACLookup::because(common::sprintf("neighbour table read failed: %v", rows.error()));
  if (rows->empty()) return MACLookup::because("neighbour table is empty");
  for (const NeighbourRow& row : *rows) {
    if (row.address != ip) continue;
    // The first match decides even when its length is 0 or above 32: a later row for the same
    // address is not tried.
    std::size_t length = row.hardware_address.size();
    if (length >= 1 && length <= kMaxPhysicalAddress) return MACLookup::found(formatMAC(row.hardware_address));
    return MACLookup::because(common::sprintf("matched entry for %s has PhysicalAddressLength=%d (state=%d)",
                                              ip.toString(), length, row.state));
  }
  return MACLookup::because(common::sprintf("no entry for %s in neighbour table (%d rows scanned: %s)", ip.toString(),
                                    rows->size(), summariseNeighbours(*rows)));
}

std::string SSIDForInterfaceGUID(OsNetwork& os, const std::string& guid) {
  if (guid.empty()) return "";
  auto ssid = os.wirelessSSID(guid);
  // Both limits count bytes; 32 is the longest SSID that 802.11 allows, so 33 bytes are treated as
  // no network.
  if (!ssid || ssid->empty() || ssid->size() > kMaxSSID) return "";
  return *ssid;
}

}  // namespace wardend::network_interface
