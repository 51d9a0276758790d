/*
 * Copies a user's split-tunnel edits into the caller's network object and hands the same list to
 * the storage, so memory and stored entry agree.
 */
#include "client/services/nebula_config/network_config_modification_service.h"

namespace app {

NetworkConfigModificationService::NetworkConfigModificationService(std::shared_ptr<NetworkSettingsStorage> storage)
    : storage_(std::move(storage)) {}

void NetworkConfigModificationService::loadUserSettings(Network& network) const {
  // An absent entry loads as an empty list, so ranges already on the network are cleared.
  network.splitTunnelCidrs = storage_->loadSplitTunnelCIDRs(network);
}

void NetworkConfigModificationService::updateSplitTunnelCIDRs(Network& network, const std::vector<std::string>& cidrs) {
  network.splitTunnelCidrs = cidrs;
  storage_->saveSplitTunnelCIDRs(network, cidrs);
}

}  // namespace app
