/*
 * Takes the root widget from the stored policy answer to the ready application. The constructor
 * shows either the policy or the progress screen, and both ways lead to initServices, a coroutine
 * that makes the services in order of dependence, puts them in the registry and ends in
 * enterReady. That last step builds the session, commands, navigator and tray on top of them. The
 * destructor takes it all down in the opposite direction, and alive_ tells a suspended start-up
 * that the root has gone.
 */
#include "client/app/main_app.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include "client/app/background_service_connection.h"
#include "client/app/build_info.h"
#include "client/app/routes.h"
#include "client/navigation/navigator.h"
#include "client/screens/data_policy_screen.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/network_list/diagnostics_sink.h"
#include "client/services/network_list/network_list_service.h"
#include "client/services/registration/network_config_service.h"
#include "client/services/registration/registration_api_client.h"
#include "client/services/vpn/uncaught_error.h"
#include "client/services/vpn/vpn_service.h"
#include "client/tray/app_commands_provider.h"
#include "client/tray/desktop_menu.h"
#include "client/tray/tray_menu_bridge.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "client/widgets/message_dialog.h"
#include "client/widgets/product_mark.h"

namespace app {

namespace {
constexpr std::chrono::milliseconds kAcknowledgementPoll{250};
// Written on acceptance and compared at start; any other stored value shows the policy again.
constexpr char kTrue[] = "true";
}  // namespace

QCoro::Task<> eventLoopPause(std::chrono::milliseconds delay) { co_await QCoro::sleepFor(delay); }

// User "ann" gets "dataPolicyAccepted_ann", so users sharing a store answer separately. Reading
// and writing both go through here; a changed prefix would make everyone accept again.
std::string MainApp::dataPolicyAcceptanceKey(const std::string& userName) { return "dataPolicyAccepted_" + userName; }

MainApp::MainApp(MainAppOptions options, QWidget* parent) : QStackedWidget(parent), options_(std::move(options)) {
  setObjectName("mainApp");
  loadInitialState();
}

MainApp::~MainApp() {
  *alive_ = false;
  // Screens go before the holders they watch, and the services before the
  // application object: the registry is process-wide.
  tray_.reset();
  // Null before the ready stage, which delete accepts. Left to the parent widget, it would be
  // destroyed only after session_, whose context its routes use.
  delete navigator_;
  // The commands hold pointers into both visibility_ and session_, so they go before either.
  commands_.reset();
  visibility_.reset();
  session_.reset();
  ServiceRegistry& registry = *options_.registry;
  // The exact reverse of the order in which runInitServices supplies them, so a service goes
  // before those it was made from.
  registry.currentConnectionStorage.reset();
  registry.networkListService.reset();
  registry.networkConfigService.reset();
  registry.registrationApi.reset();
  registry.vpnService.reset();
  registry.auth.reset();
  registry.diagnosticsSink.reset();
  registry.platformEx.reset();
}

void MainApp::loadInitialState() {
  const auto key = dataPolicyAcceptanceKey(options_.userName);
  const bool accepted = options_.preferences->getString(key) == kTrue;
  UiLogging::log(std::string("Data policy accepted?: ") + (accepted ? "true" : "false"));
  if (accepted) {
    enterStarting();
    // From the event loop, once the window is up: the services start behind
    // a drawn progress screen.
    QTimer::singleShot(0, this, [this] { initServices(); });
    return;
  }
  auto* policy = new DataPolicyScreen(DataPolicyOptions{.onAccept = [this] { onDataPolicyAccepted(); },
                                                        .acceptLabel = "Accept & Continue",
                                                        .requireScrollToEnd = true,
                                                        .links = options_.policyLinks});
  addWidget(policy);
  setCurrentWidget(policy);
}

void MainApp::onDataPolicyAccepted() {
  // The policy screen lives on until the event loop deletes it, so a second accept could still
  // arrive; without this test it would run start-up twice.
  if (stage_ != Stage::policyGate) return;
  // Stored before start-up begins, so a failure there does not bring the policy back next time.
  options_.preferences->setString(dataPolicyAcceptanceKey(options_.userName), kTrue);
  // Has to be read before enterStarting, which makes the progress screen the current widget.
  QWidget* policy = currentWidget();
  enterStarting();
  // The button that called us belongs to the policy screen.
  policy->deleteLater();
  initServices();
}

void MainApp::enterStarting() {
  stage_ = Stage::starting;
  init_screen_ = new InitScreen(init_settings_);
  addWidget(init_screen_);
  setCurrentWidget(init_screen_);
}

// Replaces the settings as a whole and keeps them even without a screen, as after enterReady has
// cleared init_screen_.
void MainApp::showInitSettings(InitScreenSettings settings) {
  init_settings_ = std::move(settings);
  if (init_screen_ != nullptr) init_screen_->setSettings(init_settings_);
}

// Only the message is set, so the button and icon of an earlier warning fall back to their
// defaults.
void MainApp::showInitMessage(const QString& message) {
  UiLogging::log("init state: " + message.toStdString());
  showInitSettings(InitScreenSettings{.message = message});
}

// Nobody awaits this task, so an exception has to end here. The handler uses no member, because
// the root may already be destroyed when it runs.
QCoro::Task<> MainApp::initServices() {
  try {
    co_await runInitServices();
  } catch (...) {
    // Start-up stops here with its last message on the screen.
    reportUncaughtError(std::current_exception());
  }
}

QCoro::Task<> MainApp::runInitServices() {
  std::weak_ptr<bool> alive = alive_;
  // Captures the weak pointer and not `this`, so it can be called after the root is deleted. The
  // flag is false while the destructor runs, and the pointer is expired afterwards.
  auto gone = [alive] { return alive.expired() || !*alive.lock(); };
  ServiceRegistry& registry = *options_.registry;
  StartupServices& services = *options_.services;

  showInitMessage("System init...");
  auto platform = std::make_shared<PlatformEx>();
  co_await platform->init();
  // The test comes before each supply that follows a wait: the destructor has already emptied the
  // process-wide registry, and a late supply would leave a service in it.
  if (gone()) co_return;
  platform_ = platform;
  registry.platformEx.supply(platform);

  showInitMessage("Checking System Hardware...");
  // Falling short only asks the user; for example, 4 processors with exactly 7 GiB gets the
  // warning, as the memory bound is strict. A failed reading throws and ends start-up.
  if (!machineMeetsMinimumHardwareSpecs(options_.readHardware())) {
    co_await getUserAcknowledgementToMessage();
    if (gone()) co_return;
  }

  auto sink = services.createDiagnosticsSink(*platform);
  sink->init(DiagnosticsPlatform{platform->isDesktop(), platform->productVersion()});
  registry.diagnosticsSink.supply(sink);

  showInitMessage("Authentication System init...");
  auto auth = co_await services.createAuth(*platform);
  if (gone()) co_return;
  registry.auth.supply(auth);

  showInitMessage("Backend VPN System init...");
  // This local keeps the service alive during the wait, which takes it by reference. It reaches
  // the registry only once it has started.
  auto vpn = services.createVpnService(*platform);
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries
  // twice.
  ServiceWaitHooks hooks{.show = [this](InitScreenSettings s) { showInitSettings(std::move(s)); },
                         .pause = options_.pause,
                         .openServicesManager = options_.openServicesManager,
                         .rootAlive = [gone] { return !gone(); }};
  const bool connected = co_await connectToBackgroundService(*vpn, std::move(hooks));
  if (!connected || gone()) co_return;
  registry.vpnService.supply(vpn);

  // There is no co_await from here to the end, which is why the gone() tests stop; a step that
  // gains one needs the test after it.
  showInitMessage("Registration API init...");
  auto api = services.createRegistrationApi(auth);
  registry.registrationApi.supply(api);

  showInitMessage("Creating network configuration...");
  registry.networkConfigService.supply(services.createNetworkConfigService(auth, *platform, api));

  showInitMessage("List of networks init...");
  registry.networkListService.supply(services.createNetworkListService(sink));

  showInitMessage("Storage system for network settings init...");
  registry.currentConnectionStorage.supply(services.createCurrentConnectionStorage());

  enterReady();
}

// Returns both when the user agrees and when the root has gone, so the caller must test which it
// was.
QCoro::Task<> MainApp::getUserAcknowledgementToMessage() {
  UiLogging::log(std::string("init: user acknowledgement request: ") + kHardwareWarning);
  // Shared between this coroutine and the button's callback, so the flag stays valid whichever of
  // them lasts longer.
  auto acknowledged = std::make_shared<bool>(false);
  showInitSettings(InitScreenSettings{.message = kHardwareWarning,
                                      .onAction = [acknowledged] { *acknowledged = true; },
                                      .actionLabel = kContinueAnywayLabel,
                                      .icon = glyph::kError});
  std::weak_ptr<bool> alive = alive_;
  while (!*acknowledged) {
    // A click 10 ms into a pause is noticed when the 250 ms are over. options_ may be read here
    // because the root was found alive just before.
    co_await options_.pause(kAcknowledgementPoll);
    if (alive.expired() || !*alive.lock()) co_return;
  }
  UiLogging::log("init: user message acknowledged");
}

void MainApp::enterReady() {
  session_ = options_.services->createSession(*options_.registry);
  const AppContext& context = session_->context();
  // `this->` is needed because the new variable already hides the member function of the same
  // name.
  QWidget* window = options_.window != nullptr ? options_.window : this->window();
  visibility_ = std::make_unique<WindowVisibilityController>(*window, !options_.startedAtLogin, options_.taskbar);
  // The context's members are references, so these addresses point at the session's holders
  // themselves. They stay valid until session_ is reset.
  commands_ = std::make_unique<AppCommandsProvider>(
      AppCommandSources{.vpnUiState = &context.vpnUiState,
                        .authState = &context.authState,
                        .windowVisible = visibility_.get(),
                        .currentConnection = &context.currentConnection,
                        .betaFeatures = AppCommandsProvider::betaFeaturesFromEnvironment()},
      AppCommandActions{.toggleConnection = [&toggle = context.toggle] { toggle.toggleConnection(); },
                        .showWindow = [this] { visibility_->show(); },
                        .hideWindow = [this] { visibility_->hide(); },
                        .quit = options_.exitApplication,
                        .showAbout = [this](Navigator& navigator) { showAbout(navigator); }});
  // The menu bar gets a callback for the navigator because navigator_ is still null while the
  // Navigator is being constructed; a copied pointer would stay null.
  RootContext root{.makeMenuBar = [this]() -> QWidget* {
                     return new NonMacOsDesktopMenu(*commands_, [this] { return navigator_; });
                   },
                   .productVersion = platform_->productVersion(),
                   .sourceRevision = build_info::kSourceRevision,
                   .policyLinks = options_.policyLinks};
  navigator_ = new Navigator(makeRouteTable(context, std::move(root), options_.exitApplication), "/signIn");
  stage_ = Stage::ready;
  addWidget(navigator_);
  setCurrentWidget(navigator_);
  // Removed only after the navigator is current, so the stack has a page to show throughout.
  // removeWidget does not delete the screen, hence the deleteLater.
  removeWidget(init_screen_);
  init_screen_->deleteLater();
  init_screen_ = nullptr;
  tray_ = std::make_unique<TrayMenuBridge>(TrayMenuOptions{.commands = commands_.get(),
                                                           .navigator = [this] { return navigator_; },
                                                           .window = window,
                                                           .renderer = &TrayIconRenderer::instance(),
                                                           .icon = productIcon()});
}

void MainApp::showAbout(Navigator& navigator) {
  showMessageDialog(*options_.messenger, &navigator, "About",
                    aboutText(QString::fromStdString(platform_->productVersion()), build_info::kSourceRevision),
                    MessageDialogType::information);
}

}  // namespace app
