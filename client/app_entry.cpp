// The module's entry point, called by tessaro_ui once its window exists.
#include <QCoreApplication>
#include <QLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/client_services.h"
#include "client/app/main_app.h"
#include "client/app/services_manager.h"
#include "client/app/window_setup.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/service_registry.h"
#include "client/services/single_instance_detector/single_instance_detector.h"
#include "client/services/storage/qsettings_preferences_store.h"
#include "client/utils/ui_logging.h"
#include "host/app_module.h"

namespace {

std::string userName() {
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? user : "unknown";
}

// The policy links are optional settings: a deployment file that cannot be
// read is reported by the sign-in start-up, which needs it.
std::optional<app::DataPolicyLinks> policyLinks() {
  try {
    return app::loadDeploymentSettings(app::deploymentFilePath()).dataPolicyLinks;
  } catch (const std::exception& e) {
    app::UiLogging::error(std::string("Data policy links unavailable: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tessaro_app_main(const TessaroAppContext* context) {
  std::vector<std::string> args(context->argv, context->argv + context->argc);
  app::UiLogging::init(args);

  // Owned by the window, so it lives as long as the client.
  auto* detector = new app::SingleInstanceDetector(context->window);
  if (detector->acquire() == app::SingleInstanceResult::secondary) {
    app::UiLogging::log("Another instance is already running, exiting");
    return 0;
  }
  app::setUpWindow(*context->window);
  const bool startedAtLogin = std::find(args.begin(), args.end(), "--started-at-login") != args.end();
  app::TaskbarPresence taskbar = app::systemTaskbarPresence();
  // Until a show request, a tray click or a tray command shows it.
  if (startedAtLogin) taskbar(*context->window, true);

  auto preferences = std::make_shared<app::QSettingsPreferencesStore>(app::defaultPreferencesPath());
  const std::filesystem::path programFolder = QCoreApplication::applicationDirPath().toStdString();
  auto* root = new app::MainApp(
      app::MainAppOptions{
          .messenger = context->messenger,
          .preferences = preferences,
          .userName = userName(),
          .services = std::make_unique<app::ClientServices>(*context->messenger, context->window, preferences,
                                                            programFolder),
          .registry = &app::services(),
          .policyLinks = policyLinks(),
          .readHardware = app::readHardwareFacts,
          .pause = app::eventLoopPause,
          .openServicesManager = app::openServicesManager,
          .exitApplication = [] { QCoreApplication::exit(0); },
          .window = context->window,
          .startedAtLogin = startedAtLogin,
          .taskbar = taskbar},
      context->content);
  context->content->layout()->addWidget(root);
  // A second start asks this one to come forward; before the ready stage
  // there is nothing to come forward to.
  QObject::connect(detector, &app::SingleInstanceDetector::showRequested, root, [root] {
    if (auto* visibility = root->windowVisibility()) visibility->show();
  });
  app::UiLogging::log("Client module started");
  return kTessaroAppKeepRunning;
}
