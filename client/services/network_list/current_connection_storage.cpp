/*
 * Keeps the chosen network and exit node in memory and in the preferences store, and later finds
 * them again among the networks the caller holds. Saving writes the network's URL path and the
 * exit node's JSON, the latter under a key that contains the path, so each network has its own
 * preference. Reading uses these texts only to search, so the result is an element of the given
 * list or network, not an object rebuilt from stored text.
 */
#include "client/services/network_list/current_connection_storage.h"

#include <algorithm>

#include "client/utils/app_error.h"
#include "common/protocol/json_codec.h"

namespace app {
namespace {

constexpr char kCurrentNetworkKey[] = "currentNetwork";

std::string preferredExitNodeKey(const Network& network) { return "preferredExitNode" + network.getUrlPath(); }

}  // namespace

CurrentConnectionStorage::CurrentConnectionStorage(std::shared_ptr<PreferencesStore> preferences)
    : preferences_(std::move(preferences)) {}

void CurrentConnectionStorage::saveConnection(const ConnectionInfo& info) {
  current_ = info;
  if (!info.network) {
    preferences_->remove(kCurrentNetworkKey);
    return;
  }
  preferences_->setString(kCurrentNetworkKey, info.network->getUrlPath());
  if (info.exitNode) {
    preferences_->setString(preferredExitNodeKey(*info.network), common::protocol::dnsServerJson(*info.exitNode).dump());
  }
}

NetworkPtr CurrentConnectionStorage::getSavedNetwork(const NetworkList& list) const {
  if (auto saved = preferences_->getString(kCurrentNetworkKey)) {
    auto it = std::ranges::find_if(list, [&](const NetworkPtr& n) { return n->getUrlPath() == *saved; });
    if (it != list.end()) return *it;
  }
  return list.empty() ? nullptr : list.networks().front();
}

std::optional<ExitNode> CurrentConnectionStorage::getSavedExitNode(const NetworkPtr& network) const {
  if (!network) return std::nullopt;
  if (auto saved = preferences_->getString(preferredExitNodeKey(*network))) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so falls through to the first exit node.
    auto json = nlohmann::ordered_json::parse(*saved, nullptr, false);
    if (json.is_object()) {
      try {
        ExitNode preferred = nodeRecordFromJson(json);
        auto it = std::ranges::find(network->exitNodes, preferred);
        if (it != network->exitNodes.end()) return *it;
      } catch (const AppError&) {
        // A stored node of another shape matches nothing.
      }
    }
  }
  if (network->exitNodes.empty()) return std::nullopt;
  return network->exitNodes.front();
}

}  // namespace app
