// A network the user may join. Networks are shared objects
// (std::shared_ptr): the list, the current connection and the screens look at
// the same network, and the assembly and the split-tunnel screen change it in
// place. UI thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/models/certificate.h"
#include "client/models/exit_node.h"

namespace app {

enum class NetworkType { nebula };
enum class NetworkCapabilities { dns, backhaul };

std::string toString(NetworkType type);

class Network {
 public:
  // From a permission text "org:network:client:create": exactly four parts
  // give organisation and network name, any other shape gives
  // "Unknown"/"Unknown".
  explicit Network(std::string_view permission);
  Network(std::string organisation, std::string networkName);
  virtual ~Network() = default;

  // "/" + organisation + "/" + networkName: keys all per-network storage and
  // the registration API's paths.
  std::string getUrlPath() const;

  std::string organisation;
  std::string networkName;
  NetworkType type = NetworkType::nebula;
  std::vector<NetworkCapabilities> capabilities;
  std::vector<ExitNode> exitNodes;
  std::vector<std::string> splitTunnelCidrs;
};

class NebulaNetwork : public Network {
 public:
  using Network::Network;

  // The whole Nebula configuration as assembled from the registration API and
  // the certificate store; key order is kept.
  nlohmann::ordered_json config = nlohmann::ordered_json::object();

  // config["name"], or "" when absent.
  std::string name() const;
  // config["listen"]["port"], or 0 when either is absent.
  int port() const;
  // config["key"] when it is a text.
  std::optional<std::string> key() const;
  // At most one entry, from config["pki"]["ca_expanded"] and ["pki"]["ca"].
  // Raises AppError when config has no "pki" map.
  std::vector<CertificateInfo> ca() const;
  // From config["pki"]["cert_expanded"] and ["pki"]["cert"]; none when
  // "cert_expanded" is absent. Raises AppError when config has no "pki" map.
  std::optional<CertificateInfo> certInfo() const;
  // config["logVerbosity"], or "info" when absent.
  std::string logVerbosity() const;
  void setLogVerbosity(const std::string& level);
  // None removes the key.
  void setLocalNetworkCIDR(const std::optional<std::string>& cidr);
  // Stores the local time as ISO-8601 without zone suffix.
  void setLastManagedUpdate(std::chrono::system_clock::time_point time);
  // config["dnsServersList"] read as DNS servers; empty when absent.
  std::vector<DNSServer> dnsServersList() const;
};

using NetworkPtr = std::shared_ptr<Network>;
using NebulaNetworkPtr = std::shared_ptr<NebulaNetwork>;

}  // namespace app
