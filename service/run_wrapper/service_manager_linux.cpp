// Same as: systemd-notify --status="..." EXTEND_TIMEOUT_USEC=... / --ready / --stopping
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

#include "common/format.h"
#include "service/run_wrapper/service_manager.h"

namespace wardend::run_wrapper {

namespace {

// Sends start, ready and stop notices to systemd through sd_notify; the class holds no state, so
// nothing here enforces the order of the reports.
class SystemdServiceManager : public ServiceManager {
 public:
  void reportStartPending(int checkPoint, int waitHintMs) override {
    // The hint goes from milliseconds to microseconds, so 3000 becomes 3000000. It is widened
    // before multiplying, since 2147484 ms times 1000 would already overflow a 32-bit int.
    const std::string state = common::sprintf("STATUS=Starting (check-point %d)\nEXTEND_TIMEOUT_USEC=%d", checkPoint,
                                              static_cast<long long>(waitHintMs) * 1000);
    sd_notify(0, state.c_str());
  }
  void reportRunning() override { sd_notify(0, "READY=1\nSTATUS=Running"); }
  void reportStopPending() override { sd_notify(0, "STOPPING=1\nSTATUS=Stopping"); }
};

}  // namespace

bool startedByServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

std::unique_ptr<ServiceManager> makeSystemdServiceManager() { return std::make_unique<SystemdServiceManager>(); }

}  // namespace wardend::run_wrapper
