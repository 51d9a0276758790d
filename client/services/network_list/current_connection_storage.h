// Remembers the user's chosen network and, per network, the chosen exit node
// across runs, in the preferences store ("currentNetwork" and
// "preferredExitNode" + the network's URL path). UI thread only.
#pragma once

#include <memory>
#include <optional>

#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/services/storage/preferences_store.h"

namespace app {

class CurrentConnectionStorage {
 public:
  explicit CurrentConnectionStorage(std::shared_ptr<PreferencesStore> preferences);

  // The choice of this run; neither network nor exit node at start.
  const ConnectionInfo& currentConnection() const { return current_; }

  // Makes it the current connection and stores it. No network removes
  // "currentNetwork"; no exit node leaves the stored preference as it was.
  void saveConnection(const ConnectionInfo& info);
  // The stored network when it is still in the list, else the list's first,
  // else none.
  NetworkPtr getSavedNetwork(const NetworkList& list) const;
  // The network's exit node equal in all five fields to the stored one,
  // else its first exit node, else none.
  std::optional<ExitNode> getSavedExitNode(const NetworkPtr& network) const;

 private:
  std::shared_ptr<PreferencesStore> preferences_;
  ConnectionInfo current_;
};

}  // namespace app
