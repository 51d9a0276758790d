// Where a network's split-tunnel ranges are changed: the list replaced on the
// network in place and kept for the next connect. Raises when the list could
// not be stored. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "client/models/network.h"

namespace app {

class SplitTunnelSettings {
 public:
  virtual ~SplitTunnelSettings() = default;
  virtual void updateSplitTunnelCIDRs(Network& network, const std::vector<std::string>& cidrs) = 0;
};

}  // namespace app
