// What start-up creates, one step each, in the order it creates them. The
// real set builds the client's services against the host and the
// deployment's settings; tests supply their own. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>

#include "client/app/app_context.h"
#include "client/app/platform_ex.h"
#include "client/services/service_registry.h"

namespace app {

// The state holders and controller of the ready application, over the
// registry's services; lives as long as the root.
class ClientSession {
 public:
  virtual ~ClientSession() = default;
  // Complete from the start; the menu bar and what the settings screen shows
  // come from the root.
  virtual const AppContext& context() const = 0;
};

class StartupServices {
 public:
  virtual ~StartupServices() = default;
  virtual std::shared_ptr<DiagnosticsSink> createDiagnosticsSink(const PlatformEx& platform) = 0;
  // Created and initialised from the stored credentials.
  virtual QCoro::Task<std::shared_ptr<SignInClient>> createAuth(const PlatformEx& platform) = 0;
  virtual std::shared_ptr<VpnService> createVpnService(const PlatformEx& platform) = 0;
  virtual std::shared_ptr<RegistrationApiClient> createRegistrationApi(std::shared_ptr<SignInClient> auth) = 0;
  virtual std::shared_ptr<NetworkConfigService> createNetworkConfigService(
      std::shared_ptr<SignInClient> auth, const PlatformEx& platform, std::shared_ptr<RegistrationApiClient> api) = 0;
  virtual std::shared_ptr<NetworkListService> createNetworkListService(std::shared_ptr<DiagnosticsSink> sink) = 0;
  virtual std::shared_ptr<CurrentConnectionStorage> createCurrentConnectionStorage() = 0;
  // Once every service is registered.
  virtual std::unique_ptr<ClientSession> createSession(const ServiceRegistry& registry) = 0;
};

}  // namespace app
