// Turns a network's configuration into the Nebula YAML that "vpn.connect"
// carries and the configuration viewer shows. The network is not changed.
#pragma once

#include <optional>
#include <string>

#include "client/models/exit_node.h"
#include "client/models/network.h"

namespace app {

struct YamlConfigOptions {
  // Writes "<redacted>" in place of the CA, certificate and private key.
  bool redactCerts = false;
};

class NebulaConfigGenerator {
 public:
  // Raises AppError when the configuration has no "pki", no CA or no
  // certificate. With an exit node, all traffic is routed via its nebula_ip
  // (two unsafe routes, 0.0.0.0/1 and 128.0.0.0/1).
  static std::string generateYamlConfig(const NebulaNetwork& network, const std::optional<ExitNode>& exitNode,
                                        YamlConfigOptions options = {});
};

}  // namespace app
