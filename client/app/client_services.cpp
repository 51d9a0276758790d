/*
 * Makes the real services that start-up asks for one at a time, then the session that joins them
 * for the screens. createAuth reads the deployment settings and leaves the audience, the TLS
 * configuration and the sign-in client in members, so it has to run before createRegistrationApi
 * and createSession. createNetworkConfigService does the same with the user's network settings,
 * which createSession also hands on. LiveSession takes the other services from the registry, adds
 * the state holders and exposes both through one AppContext.
 */
#include "client/app/client_services.h"

#include <QPointer>

#include "client/app/window_setup.h"
#include "client/services/auth/auth0_client.h"
#include "client/services/auth/auth_state_notifier.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/tls_configuration.h"
#include "client/services/nebula_config/nebula_config_modification_service.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/nebula_config/network_settings_storage.h"
#include "client/services/network_list/current_connection_notifier.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/network_list/diagnostics_sink.h"
#include "client/services/network_list/network_list_service.h"
#include "client/services/profile/avatar_loader.h"
#include "client/services/registration/network_config_service.h"
#include "client/services/registration/registration_api_client.h"
#include "client/services/registration/server_config_env.h"
#include "client/services/registration/windows_configuration_platform.h"
#include "client/services/storage/encrypted_file_secure_store.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/vpn_controller.h"
#include "client/services/vpn/vpn_service.h"

namespace app {

namespace {

// Stands behind five references of its own context: authStateSetter, toggle, networkLoader,
// chooser and avatars. A screen's call through one of them lands here and is passed to the holder
// or service that does the work, so screens need not know those classes.
class LiveSession final : public ClientSession,
                          public AuthStateSetter,
                          public ConnectionToggle,
                          public NetworkListLoader,
                          public ConnectionChooser,
                          public AvatarSource {
 public:
  // The registry is only read here and not kept; the session holds its own shared pointers. Each
  // of its slots used below must already be supplied, and `auth` and `userSettings` must not be
  // null, because the context binds references to what they point at. The controller gets a
  // callback instead of a value, so it sees the connection chosen at the time it asks.
  LiveSession(common::module_messages::BinaryMessenger& messenger, const ServiceRegistry& registry,
              std::shared_ptr<Auth0Client> auth, std::shared_ptr<NetworkConfigModificationService> userSettings,
              const QSslConfiguration& tls)
      : auth_(std::move(auth)),
        config_(registry.networkConfigService.shared()),
        storage_(registry.currentConnectionStorage.shared()),
        auth_state_(auth_),
        vpn_ui_state_(registry.vpnService.shared()),
        list_service_(registry.networkListService.shared()),
        current_connection_(storage_),
        controller_(registry.vpnService.shared(), vpn_ui_state_, [this] { return current_connection_.state(); }),
        trusted_networks_(registry.vpnService.shared()),
        primary_gateway_(registry.vpnService.shared()),
        user_settings_(std::move(userSettings)),
        avatar_loader_(tls),
        context_{.messenger = messenger,
                 .signIn = *auth_,
                 .networkConfig = *config_,
                 .connectionStorage = *storage_,
                 .authState = auth_state_,
                 .authStateSetter = *this,
                 .vpnUiState = vpn_ui_state_,
                 .toggle = *this,
                 .networkList = network_list_,
                 .networkLoader = *this,
                 .currentConnection = current_connection_,
                 .chooser = *this,
                 .trustedNetworks = trusted_networks_,
                 .primaryGateway = primary_gateway_,
                 .splitTunnelSettings = *user_settings_,
                 .avatars = *this} {}

  const AppContext& context() const override { return context_; }

  void setAuthState(AuthState state) override { auth_state_.setAuthState(std::move(state)); }
  void toggleConnection() override { controller_.toggleConnection(); }
  // The list is empty until the first load after sign-in.
  void updateNetworkList(const AuthCredentials& credentials) override {
    // The holder is set only after the load has returned, so a load that throws leaves the
    // watchers with the previous list.
    list_service_->loadNetworkListUsingCredentials(credentials);
    network_list_.setState(*list_service_->networkList());
  }
  void setCurrentConnection(const ConnectionInfo& info) override { current_connection_.setCurrentConnection(info); }
  void fetchAvatar(const QUrl& address, QObject* receiver, std::function<void(const QImage&)> done) override {
    avatar_loader_.load(address, receiver, std::move(done));
  }

 private:
  // The order of these members matters. They are initialised from top to bottom, so the services
  // come before the notifiers built from them, and they are destroyed in reverse, so the
  // controller, whose callback reads current_connection_, goes before that notifier.
  std::shared_ptr<Auth0Client> auth_;
  std::shared_ptr<NetworkConfigService> config_;
  std::shared_ptr<CurrentConnectionStorage> storage_;
  AuthStateNotifier auth_state_;
  VpnUiStateNotifier vpn_ui_state_;
  std::shared_ptr<NetworkListService> list_service_;
  StateHolder<NetworkList> network_list_{NetworkList{}};
  CurrentConnectionNotifier current_connection_;
  VpnController controller_;
  TrustedNetworksNotifier trusted_networks_;
  PrimaryGatewayNotifier primary_gateway_;
  std::shared_ptr<NetworkConfigModificationService> user_settings_;
  AvatarLoader avatar_loader_;
  // Declared last because it binds references to the members above; it must be built after them
  // and go before them.
  AppContext context_;
};

}  // namespace

// `window` and `messenger` are borrowed and must outlive this object. The secure store is made
// once here and shared by the configuration services and the network list service, so that they
// work on the same store.
ClientServices::ClientServices(common::module_messages::BinaryMessenger& messenger, QWidget* window,
                               std::shared_ptr<PreferencesStore> preferences, std::filesystem::path programFolder)
    : messenger_(messenger),
      window_(window),
      preferences_(std::move(preferences)),
      program_folder_(std::move(programFolder)),
      secure_store_(makeDefaultSecureStore()) {}

std::shared_ptr<DiagnosticsSink> ClientServices::createDiagnosticsSink(const PlatformEx& platform) {
  return makeDiagnosticsSink(DiagnosticsPlatform{platform.isDesktop(), platform.productVersion()});
}

// Members are written before the coroutine first suspends; after that only the local `client` is
// used, so resuming does not read this object. `settings` refers into `deployment`, which
// therefore has to stay a local for the whole run, and what later calls need is copied to members.
QCoro::Task<std::shared_ptr<SignInClient>> ClientServices::createAuth(const PlatformEx&) {
  const auto deployment = loadDeploymentSettings(deploymentFilePath());
  const auto& settings = deployment.forEnvironment(getServerConfigEnv());
  audience_ = settings.authAudience;
  tls_ = makeTlsConfiguration(moduleDirectory() / "certs", deployment.extraCaFile);
  Auth0ClientOptions options;
  // The callback can run long after this call. QPointer turns null when the window is destroyed,
  // and the callback then does nothing.
  options.bringWindowForward = [window = QPointer<QWidget>(window_)] {
    if (window != nullptr) bringWindowForward(*window);
  };
  // Returned as a local: GCC 12 moves from a member named in co_return.
  auto client = std::make_shared<Auth0Client>(settings, messenger_, tls_, options);
  // Kept under its concrete type, since callers receive it only as a SignInClient and the session
  // needs an Auth0Client.
  auth_ = client;
  co_await client->init();
  co_return client;
}

std::shared_ptr<VpnService> ClientServices::createVpnService(const PlatformEx& platform) {
  return VpnService::forPlatform(platform.targetPlatform(), messenger_);
}

// Before createAuth has run, audience_ and tls_ are still default-constructed, so an API client
// made too early would carry neither the deployment's audience nor its TLS settings.
std::shared_ptr<RegistrationApiClient> ClientServices::createRegistrationApi(std::shared_ptr<SignInClient> auth) {
  return std::make_shared<RegistrationApiClient>(std::move(auth), audience_, tls_);
}

std::shared_ptr<NetworkConfigService> ClientServices::createNetworkConfigService(
    std::shared_ptr<SignInClient> auth, const PlatformEx&, std::shared_ptr<RegistrationApiClient> api) {
  auto platform = std::make_shared<WindowsConfigurationPlatform>(secure_store_, program_folder_);
  // Each call replaces user_settings_. The session must be created after the call whose result is
  // in use, or the screens and the configuration service would work on different objects.
  user_settings_ =
      std::make_shared<NetworkConfigModificationService>(std::make_shared<NetworkSettingsStorage>(preferences_));
  return std::make_shared<NetworkConfigService>(std::move(auth), std::move(api), platform, secure_store_,
                                                std::make_shared<NebulaConfigModificationService>(secure_store_),
                                                user_settings_);
}

std::shared_ptr<NetworkListService> ClientServices::createNetworkListService(std::shared_ptr<DiagnosticsSink> sink) {
  return std::make_shared<NetworkListService>(std::move(sink), secure_store_);
}

// Uses the same preferences store as the network settings made in createNetworkConfigService.
std::shared_ptr<CurrentConnectionStorage> ClientServices::createCurrentConnectionStorage() {
  return std::make_shared<CurrentConnectionStorage>(preferences_);
}

// auth_ and user_settings_ are dereferenced while the session is built, so createAuth and
// createNetworkConfigService must both have run.
std::unique_ptr<ClientSession> ClientServices::createSession(const ServiceRegistry& registry) {
  return std::make_unique<LiveSession>(messenger_, registry, auth_, user_settings_, tls_);
}

}  // namespace app
