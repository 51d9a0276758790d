// The two marks that identify the network behind the primary adapter: the
// default gateway's MAC address from the neighbour table and the SSID of a
// wireless link. Neither operation fails: problems become a reason text or an
// empty SSID. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/network_interface/address.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

struct MACLookup {
  std::string mac;     // set on success
  std::string reason;  // set otherwise: why there is no MAC

  static MACLookup found(std::string mac) { return {std::move(mac), ""}; }
  static MACLookup because(std::string reason) { return {"", std::move(reason)}; }
};

// The MAC of the first neighbour row whose address equals `ip`, whatever its state.
MACLookup LookupMACForIPWithReason(OsNetwork& os, const IpAddress& ip);
// At most 12 rows as "[fam=.. addr mac=.. state=..]" joined by "; ", then "; ... N more".
std::string summariseNeighbours(const std::vector<NeighbourRow>& rows);
// Lower-case hex bytes joined by ":"; empty for no bytes.
std::string formatMAC(const std::vector<std::uint8_t>& bytes);
// The SSID of the adapter's current wireless connection (the GUID is the link
// name on Linux); empty when not wireless, not connected, or on any failure.
std::string SSIDForInterfaceGUID(OsNetwork& os, const std::string& guid);

}  // namespace wardend::network_interface
