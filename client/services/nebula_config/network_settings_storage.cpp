/*
 * Maps each network to one string-list entry in the preferences, treating a missing entry and an
 * empty list as the same state.
 */
#include "client/services/nebula_config/network_settings_storage.h"

namespace app {

NetworkSettingsStorage::NetworkSettingsStorage(std::shared_ptr<PreferencesStore> preferences)
    : preferences_(std::move(preferences)) {}

std::string NetworkSettingsStorage::splitTunnelKey(const Network& network) {
  // Load, save and remove must share this key; the path "/korvane/lab" gives
  // "splitTunnelCIDRs:/korvane/lab".
  return "splitTunnelCIDRs:" + network.getUrlPath();
}

std::vector<std::string> NetworkSettingsStorage::loadSplitTunnelCIDRs(const Network& network) const {
  return preferences_->getStringList(splitTunnelKey(network)).value_or(std::vector<std::string>{});
}

void NetworkSettingsStorage::saveSplitTunnelCIDRs(const Network& network, const std::vector<std::string>& cidrs) {
  // Removal loses nothing, because loading turns the missing entry back into an empty list.
  if (cidrs.empty()) {
    preferences_->remove(splitTunnelKey(network));
  } else {
    preferences_->setStringList(splitTunnelKey(network), cidrs);
  }
}

}  // namespace app
