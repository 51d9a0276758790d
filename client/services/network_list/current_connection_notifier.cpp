#include "client/services/network_list/current_connection_notifier.h"

namespace app {

// The base is initialised before storage_, so the parameter is still valid when its current
// connection is read.
CurrentConnectionNotifier::CurrentConnectionNotifier(std::shared_ptr<CurrentConnectionStorage> storage)
    : StateHolder<ConnectionInfo>(storage->currentConnection()), storage_(std::move(storage)) {}

void CurrentConnectionNotifier::setCurrentConnection(const ConnectionInfo& info) {
  ConnectionInfo chosen = info.exitNode ? info : info.copyWith(storage_->getSavedExitNode(info.network));
  // Stored before the state changes, so code reacting to the new state finds the storage already
  // in agreement.
  storage_->saveConnection(chosen);
  setState(chosen);
}

}  // namespace app
