// The user's per-network settings in the preferences store: the split-tunnel
// ranges under "splitTunnelCIDRs:" + the network's URL path. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/models/network.h"
#include "client/services/storage/preferences_store.h"

namespace app {

class NetworkSettingsStorage {
 public:
  explicit NetworkSettingsStorage(std::shared_ptr<PreferencesStore> preferences);

  // The empty list when nothing is stored.
  std::vector<std::string> loadSplitTunnelCIDRs(const Network& network) const;
  // An empty list removes the stored entry.
  void saveSplitTunnelCIDRs(const Network& network, const std::vector<std::string>& cidrs);

  static std::string splitTunnelKey(const Network& network);

 private:
  std::shared_ptr<PreferencesStore> preferences_;
};

}  // namespace app
