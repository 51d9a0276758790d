// What the screens need of the network configuration service: fetching a
// network's configuration, certificate and exit nodes into it.
#pragma once

#include <QCoro/QCoroTask>

#include "client/models/network.h"

namespace app {

class NetworkConfigurator {
 public:
  virtual ~NetworkConfigurator() = default;
  // Raises on failure; a refused sign-in shows "401" in the text.
  virtual QCoro::Task<> populateClientConfiguration(NetworkPtr network) = 0;
};

}  // namespace app
