// The adapter record and its enumeration: the picture of the machine's
// network links that every other part of the service works on. Records are
// plain values; the functions are pure apart from `Enumerate`, which reads the
// system through the seam. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace wardend::network_interface {

class OsNetwork;
struct LinkRow;
struct AddressRow;

// The name of the tunnel adapter on this platform.
inline constexpr const char* kTunnelDeviceName = "halcyra0";

struct NetworkInterfaceCore {
  std::string id;
  std::string name;
  std::string display_name;
  std::int32_t index = 0;
  std::string mac_address;
  std::vector<std::string> ip_addresses;
  bool is_up = false;
  bool is_loopback = false;
  bool is_point_to_point = false;
  bool is_multicast = false;
  std::int64_t mtu = 0;
  bool is_shell_visible = false;
  bool is_filter_iface = false;
  bool operator==(const NetworkInterfaceCore&) const = default;
};

struct NetworkInterface : NetworkInterfaceCore {
  std::uint64_t luid = 0;
  std::string guid;
  std::uint32_t if_type = 0;
  std::uint32_t metric = 0;
  std::vector<std::string> dns_servers;
  std::uint32_t oper_status = 0;  // 1: up
  bool operator==(const NetworkInterface&) const = default;
};

// The adapter name, else "luid:<luid>", else "ifindex:<index>".
std::string adapterID(std::string_view name, std::uint64_t luid, std::int32_t index);
// Lower-case hex bytes joined by ":" (at most the first eight bytes).
std::string physicalAddressString(const std::vector<std::uint8_t>& bytes);
// The smaller non-zero metric of the two, 0 when both are 0.
std::uint32_t adapterMetric(std::uint32_t ipv4_metric, std::uint32_t ipv6_metric);
bool isLikelyFilterInterface(std::string_view name);
bool isLikelyShellVisible(const NetworkInterface& iface);
bool shouldIgnoreAdapter(const NetworkInterface& iface);
// Up, operational, not loopback and with an MTU.
bool isUsableRouteInterface(const NetworkInterface& iface);

// One record from a link and its addresses (rows of other links are skipped).
NetworkInterface buildInterface(const LinkRow& link, const std::vector<AddressRow>& addresses);
// Records of every link that passes the ignore filter, sorted by index.
std::vector<NetworkInterface> interfacesFromRows(const std::vector<LinkRow>& links,
                                                 const std::vector<AddressRow>& addresses);

// Reads the system's links and addresses; errors begin "network_interface: ".
[[nodiscard]] common::Result<std::vector<NetworkInterface>> Enumerate(OsNetwork& os);

// The first record with a non-zero, equal LUID, else with a non-zero, equal index.
std::optional<NetworkInterface> findInterfaceForRoute(const std::vector<NetworkInterface>& snapshot,
                                                      std::uint64_t luid, std::uint32_t index);

}  // namespace wardend::network_interface
