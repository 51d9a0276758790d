// The networks the signed-in user may join, in permission order; unmodifiable.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/models/network.h"

namespace app {

class NetworkList {
 public:
  NetworkList() = default;
  explicit NetworkList(std::vector<NetworkPtr> networks) : networks_(std::move(networks)) {}

  const std::vector<NetworkPtr>& networks() const { return networks_; }
  bool empty() const { return networks_.empty(); }
  std::size_t size() const { return networks_.size(); }
  auto begin() const { return networks_.begin(); }
  auto end() const { return networks_.end(); }

  // The first network whose networkName equals the name; null for none.
  NetworkPtr findByName(const std::optional<std::string>& name) const;

 private:
  std::vector<NetworkPtr> networks_;
};

}  // namespace app
