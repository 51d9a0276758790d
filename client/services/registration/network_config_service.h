// Assembles a network's Nebula configuration: a key pair of the device's own,
// a node certificate signed by the registration service, the service's
// Nebula settings, the exit nodes and the DNS servers; then saves it. Runs
// when the user picks a network and after sign-in, not before each connect.
// UI thread only; the service must outlive the tasks it returns, and the
// network must not be changed elsewhere while an assembly of it runs.
#pragma once

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "client/models/network.h"
#include "client/services/auth/auth_client.h"
#include "client/services/nebula_config/nebula_config_modification_service.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/registration/configuration_platform.h"
#include "client/services/registration/network_certificate.h"
#include "client/services/registration/network_configurator.h"
#include "client/services/registration/registration_api_client.h"
#include "client/services/storage/secure_store.h"

namespace app {

// How often the assembly is repeated after a DuplicateNodeError (the
// duplicate node has been deleted by then, so one repeat normally suffices).
inline constexpr int kDuplicateNodeRepeats = 3;

class NetworkConfigService final : public NetworkConfigurator {
 public:
  NetworkConfigService(std::shared_ptr<AuthClient> auth, std::shared_ptr<RegistrationApiClient> api,
                       std::shared_ptr<ConfigurationPlatform> platform, std::shared_ptr<SecureStore> store,
                       std::shared_ptr<NebulaConfigModificationService> configStore,
                       std::shared_ptr<NetworkConfigModificationService> userSettings);

  // Fills the network's config, exit nodes and capabilities, loads its
  // split-tunnel ranges and saves the configuration. A non-Nebula network
  // fails with "Unsupported network type: <type>". On failure the network
  // keeps its previous config (its exit nodes and capabilities are cleared).
  QCoro::Task<> populateClientConfiguration(NetworkPtr network) override;
  // Replaces nothing: appends the API's exit nodes to the network's list.
  QCoro::Task<> populateAllExitNodes(NetworkPtr network, NetworkCertificate certStore);
  // {"ca_expanded", "cert_expanded", "ca", "cert", "key"} from a certificate
  // response (its "pki" holds "ca" and "cert") and the private key.
  nlohmann::ordered_json createPki(const nlohmann::ordered_json& response, const std::string& privateKey);

  // "Halcyra Access (" + the last part of the URL path, "_" as blanks, each
  // word capitalised + ")".
  static std::string buildNebulaNetworkName(const std::string& urlPath);

 private:
  QCoro::Task<nlohmann::ordered_json> getConnectionData(NetworkCertificate certStore);
  QCoro::Task<nlohmann::ordered_json> getConnectionDataOnce(NetworkCertificate certStore);
  QCoro::Task<nlohmann::ordered_json> newPki(NetworkCertificate certStore, std::string deviceId);

  std::shared_ptr<AuthClient> auth_;
  std::shared_ptr<RegistrationApiClient> api_;
  std::shared_ptr<ConfigurationPlatform> platform_;
  std::shared_ptr<SecureStore> store_;
  std::shared_ptr<NebulaConfigModificationService> config_store_;
  std::shared_ptr<NetworkConfigModificationService> user_settings_;
};

}  // namespace app
