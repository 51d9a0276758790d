/*
 * Compares an older and a newer list of interfaces and yields the events that lead from one to the
 * other. diffSnapshots indexes both lists by ID, walks the newer one for additions and changes,
 * then the older one for removals; diffInterface supplies the differing fields of each pair that
 * shares an ID. Nothing is remembered between calls, so the caller keeps the previous list and
 * passes both.
 */
#include "service/network_interface/events.h"

#include <unordered_map>

#include "common/format.h"

namespace wardend::network_interface {

namespace {

// The pointers refer into the list, so it must outlive the map and not be resized meanwhile.
// Assignment overwrites, which makes the last record of a repeated ID win.
std::unordered_map<std::string, const NetworkInterface*> mapByID(const std::vector<NetworkInterface>& list) {
  std::unordered_map<std::string, const NetworkInterface*> out;
  for (const auto& iface : list) out[iface.id] = &iface;
  return out;
}

// T selects the variant alternative, so a field of a new type needs a matching one in FieldValue.
template <class T>
void compareField(std::vector<InterfaceChange>& out, const char* field, const T& old_value, const T& new_value) {
  if (old_value != new_value) out.push_back({field, FieldValue{old_value}, FieldValue{new_value}});
}

// Copies the record and the whole list, so the event stays valid after both are gone.
Event interfaceEvent(EventType type, const NetworkInterface& iface, const std::vector<NetworkInterface>& snapshot) {
  Event event;
  event.type = type;
  event.interface = iface;
  event.snapshot = snapshot;
  return event;
}

}  // namespace

std::string_view eventTypeName(EventType type) {
  switch (type) {
    case EventType::kInitialSnapshot:
      return "initial_snapshot";
    case EventType::kAdded:
      return "added";
    case EventType::kChanged:
      return "changed";
    case EventType::kRemoved:
      return "removed";
    case EventType::kRoutesChanged:
      return "routes_changed";
    case EventType::kPrimaryChanged:
      return "primary_changed";
  }
  // Reached just for a value outside the enumerators.
  return "unknown";
}

std::string FieldValue::toString() const {
  return std::visit([](const auto& v) { return common::sprintf("%v", v); }, value);
}

std::vector<InterfaceChange> diffInterface(const NetworkInterface& o, const NetworkInterface& n) {
  std::vector<InterfaceChange> out;
  compareField(out, "DisplayName", o.display_name, n.display_name);
  compareField(out, "Name", o.name, n.name);
  compareField(out, "MACAddress", o.mac_address, n.mac_address);
  compareField(out, "IsUp", o.is_up, n.is_up);
  compareField(out, "IsLoopback", o.is_loopback, n.is_loopback);
  compareField(out, "IsPointToPoint", o.is_point_to_point, n.is_point_to_point);
  compareField(out, "IsMulticast", o.is_multicast, n.is_multicast);
  compareField(out, "MTU", o.mtu, n.mtu);
  compareField(out, "Metric", o.metric, n.metric);
  compareField(out, "IsShellVisible", o.is_shell_visible, n.is_shell_visible);
  compareField(out, "IsFilterIface", o.is_filter_iface, n.is_filter_iface);
  compareField(out, "IPAddresses", o.ip_addresses, n.ip_addresses);
  compareField(out, "DNSServers", o.dns_servers, n.dns_servers);
  return out;
}

std::vector<Event> diffSnapshots(const std::vector<NetworkInterface>& previous,
                                 const std::vector<NetworkInterface>& current) {
  auto before = mapByID(previous);
  auto after = mapByID(current);
  std::vector<Event> events;
  for (const auto& iface : current) {
    // A repeated ID counts once, as its last record.
    if (after.at(iface.id) != &iface) continue;
    auto it = before.find(iface.id);
    if (it == before.end()) {
      events.push_back(interfaceEvent(EventType::kAdded, iface, current));
      continue;
    }
    auto changes = diffInterface(*it->second, iface);
    if (!changes.empty()) {
      events.push_back(interfaceEvent(EventType::kChanged, iface, current));
      events.back().interface_changes = std::move(changes);
    }
  }
  for (const auto& iface : previous) {
    if (before.at(iface.id) != &iface || after.contains(iface.id)) continue;
    // The record comes from the old list, while the snapshot is the new one, which no longer has
    // it.
    events.push_back(interfaceEvent(EventType::kRemoved, iface, current));
  }
  return events;
}

bool samePrimary(const std::optional<NetworkInterface>& a, const std::optional<NetworkInterface>& b) {
  // Past this line both hold a value, so they can be dereferenced.
  if (!a || !b) return !a && !b;
  return a->id == b->id;
}

}  // namespace wardend::network_interface
