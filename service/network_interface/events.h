// The change events of the watch loop and the pure comparisons that make
// them. Plain values; pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/network_interface/network_interface.h"
#include "service/network_interface/route.h"

namespace wardend::network_interface {

enum class EventType { kInitialSnapshot, kAdded, kChanged, kRemoved, kRoutesChanged, kPrimaryChanged };

// "initial_snapshot", "added", "changed", "removed", "routes_changed", "primary_changed".
std::string_view eventTypeName(EventType type);

// A field's value, tagged with the field's own type.
struct FieldValue {
  std::variant<std::string, bool, std::int64_t, std::uint32_t, std::vector<std::string>> value;
  // As %v prints it: a list as "[a b]", a flag as true or false.
  std::string toString() const;
  bool operator==(const FieldValue&) const = default;
};

struct InterfaceChange {
  std::string field;  // the field's name, e.g. "IPAddresses"
  FieldValue old_value;
  FieldValue new_value;
  bool operator==(const InterfaceChange&) const = default;
};

struct Event {
  EventType type = EventType::kInitialSnapshot;
  std::optional<NetworkInterface> interface;
  std::vector<InterfaceChange> interface_changes;
  std::optional<NetworkInterface> previous_primary;
  std::optional<NetworkInterface> current_primary;
  std::vector<NetworkInterface> snapshot;
  std::vector<RouteChange> routes_added;
  std::vector<RouteChange> routes_removed;
};

// The changed fields, in the order DisplayName, Name, MACAddress, IsUp,
// IsLoopback, IsPointToPoint, IsMulticast, MTU, Metric, IsShellVisible,
// IsFilterIface, IPAddresses, DNSServers. Identity fields are never compared.
std::vector<InterfaceChange> diffInterface(const NetworkInterface& old_iface, const NetworkInterface& new_iface);
// "added" and "changed" events (new list order), then "removed" (old list order).
std::vector<Event> diffSnapshots(const std::vector<NetworkInterface>& previous,
                                 const std::vector<NetworkInterface>& current);
// Both absent, or both present with the same ID.
bool samePrimary(const std::optional<NetworkInterface>& a, const std::optional<NetworkInterface>& b);

}  // namespace wardend::network_interface
