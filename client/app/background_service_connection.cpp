/*
 * Runs the service's init in a loop and sorts each platform failure by its code: an unreachable
 * pipe is counted, shown and followed by the long pause, while another failure goes straight round
 * again. Drawing, waiting and the question whether the caller still exists all go through the
 * hooks, so the loop touches no widget itself.
 */
#include "client/app/background_service_connection.h"

#include "client/services/vpn/platform_call.h"
#include "client/services/vpn/vpn_service.h"
#include "client/utils/ui_logging.h"

namespace app {

namespace {
constexpr int kWaitingFailures = 10;
}  // namespace

QCoro::Task<bool> connectToBackgroundService(VpnService& service, ServiceWaitHooks hooks) {
  int failures = 0;
  while (hooks.rootAlive()) {
    // A catch block cannot contain co_await, so the handler only records its verdict and the
    // pauses come after it.
    bool unreachable = false;
    try {
      co_await service.init();
      co_return true;
    } catch (const PlatformException& e) {
      unreachable = e.code() == "PipeConnectionError";
    }
    if (!hooks.rootAlive()) break;
    if (!unreachable) {
      // Another platform failure is retried at once; the turn through the
      // event loop keeps the window drawing meanwhile.
      co_await hooks.pause(std::chrono::milliseconds(0));
      continue;
    }
    ++failures;
    if (failures == 1) UiLogging::log("init: Failed to connect to background service. Displaying waiting message");
    // Equality, not "greater than", logs the switch once, at failure 11.
    if (failures == kWaitingFailures + 1) {
      UiLogging::log("init: failed to connect to background service. Switching to check service message");
    }
    if (failures <= kWaitingFailures) {
      hooks.show(InitScreenSettings{.message = kWaitingForServiceMessage});
    } else {
      hooks.show(InitScreenSettings{.message = kCheckServiceMessage,
                                    .onAction = hooks.openServicesManager,
                                    .actionLabel = kOpenServicesManagerLabel});
    }
    co_await hooks.pause(kServiceRetryPause);
  }
  co_return false;
}

}  // namespace app
