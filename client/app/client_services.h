// The client's real services: sign-in against the deployment's identity
// provider, the registration API, the tunnel through the host's pipe
// channels, the stores under the user's configuration folder. UI thread
// only.
#pragma once

#include <QSslConfiguration>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "client/app/startup_services.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/storage/preferences_store.h"
#include "client/services/storage/secure_store.h"
#include "common/module_messages/messenger.h"

namespace app {

class Auth0Client;

class ClientServices final : public StartupServices {
 public:
  // `programFolder` holds nebula-cert and data/ (the running program's).
  ClientServices(common::module_messages::BinaryMessenger& messenger, QWidget* window,
                 std::shared_ptr<PreferencesStore> preferences, std::filesystem::path programFolder);

  std::shared_ptr<DiagnosticsSink> createDiagnosticsSink(const PlatformEx& platform) override;
  QCoro::Task<std::shared_ptr<SignInClient>> createAuth(const PlatformEx& platform) override;
  std::shared_ptr<VpnService> createVpnService(const PlatformEx& platform) override;
  std::shared_ptr<RegistrationApiClient> createRegistrationApi(std::shared_ptr<SignInClient> auth) override;
  std::shared_ptr<NetworkConfigService> createNetworkConfigService(std::shared_ptr<SignInClient> auth,
                                                                   const PlatformEx& platform,
                                                                   std::shared_ptr<RegistrationApiClient> api) override;
  std::shared_ptr<NetworkListService> createNetworkListService(std::shared_ptr<DiagnosticsSink> sink) override;
  std::shared_ptr<CurrentConnectionStorage> createCurrentConnectionStorage() override;
  std::unique_ptr<ClientSession> createSession(const ServiceRegistry& registry) override;

 private:
  common::module_messages::BinaryMessenger& messenger_;
  QWidget* window_;
  std::shared_ptr<PreferencesStore> preferences_;
  std::filesystem::path program_folder_;
  std::shared_ptr<SecureStore> secure_store_;
  // The one the network configuration service loads ranges with; the split
  // tunnels screen changes them through it.
  std::shared_ptr<NetworkConfigModificationService> user_settings_;
  // The sign-in client as made, for the session's renewal watchdog.
  std::shared_ptr<Auth0Client> auth_;
  // Of the deployment, read when the sign-in client is made.
  std::string audience_;
  QSslConfiguration tls_;
};

}  // namespace app
