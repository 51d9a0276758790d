/*
 * Builds the client's services and the host's channels on one messenger, the channels on its host
 * side and the sign-in and VPN services on its client side, so that both halves run in one
 * process. The constructor sets the environment and enters the lab's network namespace before it
 * makes any service. After that the order is signIn, firstNetwork, assemble, then vpn, each step
 * using what the one before left in the shared session, secure store or network object. Waiting is
 * done by running the Qt event loop on the calling thread.
 */
#include "lab/tests/client_lab.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <stdexcept>

#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/tls_configuration.h"
#include "client/services/nebula_config/nebula_config_modification_service.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/nebula_config/network_settings_storage.h"
#include "client/services/network_list/diagnostics_sink.h"
#include "client/services/network_list/network_list_service.h"
#include "client/services/registration/network_certificate.h"
#include "client/services/registration/registration_api_client.h"
#include "client/services/registration/server_config_env.h"
#include "client/services/registration/windows_configuration_platform.h"
#include "client/services/storage/encrypted_file_secure_store.h"
#include "client/services/storage/qsettings_preferences_store.h"
#include "host/auth0_credentials_channel.h"
#include "host/credentials_store.h"
#include "host/key_store.h"
#include "test_support/qt/task_wait.h"

namespace lab {

void await(QCoro::Task<> task) { test_support::wait(std::move(task), 120'000); }

// The order matters: the environment is set before the settings and stores are created, and the
// namespace is entered before any service exists. setns moves just the calling thread, but threads
// it starts later inherit the new namespace.
ClientLab::ClientLab(const LabWorld& world, const std::string& bin) {
  scratch_ = std::filesystem::path(world.scratch()) / "client";
  std::filesystem::create_directories(scratch_);
  // The client's own files and settings stay in the scratch folder; with no
  // session bus the stores keep their keys in files there too.
  setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("VANTRI_DEPLOYMENT_FILE", (world.labDir() + "/deployment.json").c_str(), 1);
  setenv("BROWSER", (bin + "/lab-browser").c_str(), 1);
  setenv("HX_LAB_TLS_CA", (world.labDir() + "/tls/ca.pem").c_str(), 1);

  // The loopback listener and the browser must share hx-client's loopback.
  original_netns_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open("/run/netns/hx-client", O_RDONLY | O_CLOEXEC);
  const bool entered = target >= 0 && setns(target, CLONE_NEWNET) == 0;
  // The descriptor was needed just for the switch; the thread itself now keeps its place in the
  // namespace.
  if (target >= 0) close(target);
  if (!entered) throw std::runtime_error("cannot enter hx-client");

  auto& hostSide = messenger_.hostSide();
  dispatcher_ = std::make_shared<host::UiThreadDispatcher>(&window_);
  // The window and the dispatcher point at each other through raw pointers, so both must live for
  // as long as messages are dispatched.
  window_.dispatcher = dispatcher_.get();
  pipe_ = std::shared_ptr<host::NamedPipeClient>(host::makeNamedPipeClient(world.pipePath()));
  const auto credentialsFolder = host::credentialsFolder();
  credentials_ = std::make_unique<host::Auth0CredentialsChannel>(
      hostSide, std::make_unique<host::CredentialsStore>(credentialsFolder, host::makeFileKeyStore(credentialsFolder)));
  command_ = std::make_unique<host::CommandPipeChannel>(hostSide, pipe_);
  status_ = std::make_unique<common::module_messages::EventChannel>(hostSide, host::kStatusPipeChannel);
  status_->setStreamHandler(std::make_shared<host::StatusPipeStreamHandler>(pipe_, dispatcher_));

  const auto deployment = app::loadDeploymentSettings(app::deploymentFilePath());
  const auto& settings = deployment.forEnvironment(app::getServerConfigEnv());
  const auto tls = app::makeTlsConfiguration(std::filesystem::path(bin) / "data" / "certs", deployment.extraCaFile);
  app::Auth0ClientOptions options;
  // Both limits lie below the 120 seconds of await, so a stuck sign-in or sign-out can run into
  // the client's own time limit before the test's.
  options.signInWait = std::chrono::seconds(60);
  options.signOutWait = std::chrono::seconds(30);
  auth_ = std::make_shared<app::Auth0Client>(settings, messenger_.clientSide(), tls, options);

  secure_store_ = app::makeDefaultSecureStore();
  preferences_ = std::make_shared<app::QSettingsPreferencesStore>(QString::fromStdString((scratch_ / "prefs.ini").string()));
  auto api = std::make_shared<app::RegistrationApiClient>(auth_, settings.authAudience, tls);
  auto platform = std::make_shared<app::WindowsConfigurationPlatform>(secure_store_, bin);
  auto userSettings = std::make_shared<app::NetworkConfigModificationService>(
      std::make_shared<app::NetworkSettingsStorage>(preferences_));
  // The secure store given here is the one firstNetwork and forgetCertificate use, so all of them
  // work on the same stored data.
  config_service_ = std::make_shared<app::NetworkConfigService>(
      auth_, api, platform, secure_store_, std::make_shared<app::NebulaConfigModificationService>(secure_store_),
      userSettings);
}

// Teardown goes from the user of the channels to the channels: first the VPN service, then the
// stream handler and the command channel, then the pipe and the dispatcher they share. The thread
// returns to its first namespace last.
ClientLab::~ClientLab() {
  vpn_.reset();
  status_->setStreamHandler(nullptr);
  command_.reset();
  pipe_->disconnect();
  dispatcher_->shutdown();
  if (original_netns_ >= 0) {
    (void)setns(original_netns_, CLONE_NEWNET);
    close(original_netns_);
  }
}

bool ClientLab::signIn() {
  await(auth_->init());
  await(auth_->login());
  return app::isAuthorized(auth_->authState());
}

app::NebulaNetworkPtr ClientLab::firstNetwork() {
  app::NetworkListService list(std::make_shared<app::NullDiagnosticsSink>(), secure_store_);
  app::AuthCredentials credentials;
  // The credentials come from a coroutine, so a small one copies them into the local variable
  // while await runs the event loop.
  await([](app::Auth0Client& auth, app::AuthCredentials& out) -> QCoro::Task<> {
    out = co_await auth.getCredentials();
  }(*auth_, credentials));
  list.loadNetworkListUsingCredentials(credentials);
  // A list that was not loaded and an empty one both give null, as does a first entry that is not
  // a Nebula network.
  if (!list.networkList() || list.networkList()->empty()) return nullptr;
  return std::dynamic_pointer_cast<app::NebulaNetwork>(*list.networkList()->begin());
}

void ClientLab::assemble(const app::NebulaNetworkPtr& network) {
  // The network object is filled in place; callers read its exit nodes and certificate from the
  // same pointer afterwards.
  await(config_service_->populateClientConfiguration(network));
}

void ClientLab::forgetCertificate(const app::NebulaNetworkPtr& network) {
  app::NetworkCertificate(network->getUrlPath(), secure_store_).deleteNebulaPki();
}

app::VpnService& ClientLab::vpn() {
  // The service is created on first use, so a call to waitForState before any connect also starts
  // it. The windows kind is asked for on purpose, although the lab itself runs in Linux
  // namespaces.
  if (!vpn_) {
    vpn_ = app::VpnService::forPlatform(app::TargetPlatformEx::windows, messenger_.clientSide());
    await(vpn_->init());
  }
  return *vpn_;
}

bool ClientLab::waitForState(app::VpnStateKind kind, std::chrono::seconds within) {
  QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(within).count());
  while (!vpn().outputs().currentState().is(kind) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // The state is read once more after the loop, so a change delivered by the last round of events
  // still counts when the deadline has passed.
  return vpn().outputs().currentState().is(kind);
}

}  // namespace lab
