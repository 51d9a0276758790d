/*
 * Keeps the nodes in one map by name, behind a mutex that add, remove and find hold from start to
 * end. Used addresses are not stored apart: add gathers them from the map, so erasing a node is
 * enough to free its address. Callers get copies, which stay usable after the lock is released.
 */
#include "lab/servers/node_registry.h"

#include <set>

namespace lab {
namespace {

constexpr const char* kAddressPrefix = "10.42.1.";

}  // namespace

NodeRegistry::NodeRegistry(int first_host, int last_host) : first_host_(first_host), last_host_(last_host) {}

std::expected<Node, RegistryRefusal> NodeRegistry::add(const std::string& name, const std::string& device_id,
                                                       const std::string& subject) {
  std::scoped_lock lock(mutex_);
  if (nodes_.contains(name)) return std::unexpected(RegistryRefusal::kDuplicate);
  std::set<std::string> used;
  for (const auto& [_, node] : nodes_) used.insert(node.address);
  for (int host = first_host_; host <= last_host_; ++host) {
    const std::string address = kAddressPrefix + std::to_string(host);
    if (used.contains(address)) continue;
    Node node{name, device_id, subject, address};
    nodes_.emplace(name, node);
    return node;
  }
  return std::unexpected(RegistryRefusal::kNoAddressLeft);
}

std::expected<void, RegistryRefusal> NodeRegistry::remove(const std::string& name, const std::string& subject) {
  std::scoped_lock lock(mutex_);
  const auto found = nodes_.find(name);
  if (found == nodes_.end() || found->second.subject != subject) return std::unexpected(RegistryRefusal::kNotFound);
  nodes_.erase(found);
  return {};
}

std::optional<Node> NodeRegistry::find(const std::string& name) const {
  std::scoped_lock lock(mutex_);
  const auto found = nodes_.find(name);
  if (found == nodes_.end()) return std::nullopt;
  return found->second;
}

}  // namespace lab
