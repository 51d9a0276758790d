// The user's changes to a network's settings, applied to the shared network
// in place and kept in NetworkSettingsStorage. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/models/network.h"
#include "client/services/nebula_config/network_settings_storage.h"
#include "client/services/nebula_config/split_tunnel_settings.h"

namespace app {

class NetworkConfigModificationService final : public SplitTunnelSettings {
 public:
  explicit NetworkConfigModificationService(std::shared_ptr<NetworkSettingsStorage> storage);

  // Replaces the network's split-tunnel ranges with the stored list.
  void loadUserSettings(Network& network) const;
  // Replaces the network's split-tunnel ranges and stores them; the next
  // connect carries the new list.
  void updateSplitTunnelCIDRs(Network& network, const std::vector<std::string>& cidrs) override;

 private:
  std::shared_ptr<NetworkSettingsStorage> storage_;
};

}  // namespace app
