/*
 * Finds a network by name in list order, so the earlier one wins when two organisations share a
 * name.
 */
#include "client/models/network_list.h"

#include <algorithm>

namespace app {

NetworkPtr NetworkList::findByName(const std::optional<std::string>& name) const {
  if (!name) return nullptr;
  auto it = std::ranges::find_if(networks_, [&](const NetworkPtr& n) { return n->networkName == *name; });
  return it == networks_.end() ? nullptr : *it;
}

}  // namespace app
