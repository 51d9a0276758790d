// Start-up's wait for the supervisor service: VpnService init is tried until
// it succeeds, never giving up. While the service's pipe cannot be reached,
// failures 1 to 10 show a waiting message and later ones ask the user to check
// the service, 2 s apart. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "client/screens/init_screen.h"

namespace app {

class VpnService;

inline constexpr char kWaitingForServiceMessage[] = "Waiting to connect to Vantri Background Service...";
inline constexpr char kCheckServiceMessage[] = "Please check that Vantri Background Service has started.";
inline constexpr char kOpenServicesManagerLabel[] = "Open Services Manager";
inline constexpr std::chrono::milliseconds kServiceRetryPause{2000};

struct ServiceWaitHooks {
  // Shows the progress screen's settings.
  std::function<void(InitScreenSettings)> show;
  // A pause of the event loop's task (never a blocking sleep).
  std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;
  std::function<void()> openServicesManager;
  // False once the root that waits is gone: the wait then ends.
  std::function<bool()> rootAlive;
};

// Returns once `service` started (true), or false when the root went away.
// Errors other than platform errors propagate.
QCoro::Task<bool> connectToBackgroundService(VpnService& service, ServiceWaitHooks hooks);

}  // namespace app
