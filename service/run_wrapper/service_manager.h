// What the service host tells the service manager, behind a seam so that the
// control sequence is tested without systemd. Used from the host's thread.
#pragma once

#include <memory>

namespace wardend::run_wrapper {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual void reportStartPending(int checkPoint, int waitHintMs) = 0;
  virtual void reportRunning() = 0;
  virtual void reportStopPending() = 0;
};

// True when the process was started by the service manager.
bool startedByServiceManager();

// Talks to the manager over NOTIFY_SOCKET (sd_notify).
std::unique_ptr<ServiceManager> makeSystemdServiceManager();

}  // namespace wardend::run_wrapper
