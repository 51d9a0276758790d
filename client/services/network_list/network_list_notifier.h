// The network list as the screens watch it. UI thread only.
#pragma once

#include <memory>

#include "client/models/auth_credentials.h"
#include "client/models/network_list.h"
#include "client/services/network_list/network_list_service.h"
#include "client/utils/state_holder.h"

namespace app {

struct ServiceRegistry;

class NetworkListNotifier : public StateHolder<NetworkList> {
 public:
  // The initial state is the service's list; a service that has none yet
  // raises AppError "NetworkListService has not been initialized. ...".
  explicit NetworkListNotifier(std::shared_ptr<NetworkListService> service);

  // Reloads the service's list from the credentials and makes it the state.
  void updateNetworkList(const AuthCredentials& credentials);

 private:
  std::shared_ptr<NetworkListService> service_;
};

// The notifier over the registry's NetworkListService; raises the slot's
// "must be initialized" text when start-up has not supplied it.
std::unique_ptr<NetworkListNotifier> makeNetworkListNotifier(const ServiceRegistry& registry);

}  // namespace app
