// The module's entry point, called by tessaro_ui once its window exists.
#include <QLayout>

#include <string>
#include <vector>

#include "client/screens/init_screen.h"
#include "client/services/single_instance_detector/single_instance_detector.h"
#include "client/utils/ui_logging.h"
#include "host/app_module.h"

extern "C" __attribute__((visibility("default"))) int tessaro_app_main(const TessaroAppContext* context) {
  std::vector<std::string> args(context->argv, context->argv + context->argc);
  app::UiLogging::init(args);

  // Owned by the window, so it lives as long as the client.
  auto* detector = new app::SingleInstanceDetector(context->window);
  if (detector->acquire() == app::SingleInstanceResult::secondary) {
    app::UiLogging::log("Another instance is already running, exiting");
    return 0;
  }

  context->content->layout()->addWidget(new app::InitScreen("Starting...", context->content));
  app::UiLogging::log("Client module started");
  return kTessaroAppKeepRunning;
}
