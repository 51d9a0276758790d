// The chosen network and exit node: the argument of every connect.
#pragma once

#include <optional>

#include "client/models/exit_node.h"
#include "client/models/network.h"

namespace app {

struct ConnectionInfo {
  NetworkPtr network;  // null before a choice
  std::optional<ExitNode> exitNode;

  ConnectionInfo copyWith(std::optional<ExitNode> node) const { return ConnectionInfo{network, std::move(node)}; }
};

}  // namespace app
