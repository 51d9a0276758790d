// The current choice of network and exit node, which every connect sends.
// UI thread only.
#pragma once

#include <memory>

#include "client/models/connection_info.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/utils/state_holder.h"

namespace app {

class CurrentConnectionNotifier : public StateHolder<ConnectionInfo> {
 public:
  // The initial state is the storage's current connection.
  explicit CurrentConnectionNotifier(std::shared_ptr<CurrentConnectionStorage> storage);

  // Without an exit node the network's remembered (else first) exit node is
  // taken; then the choice is stored and becomes the state.
  void setCurrentConnection(const ConnectionInfo& info);

 private:
  std::shared_ptr<CurrentConnectionStorage> storage_;
};

}  // namespace app
