// Session and power events that the service host hands to the server, and the
// causes of a connect as they appear in log lines.
#pragma once

#include <string>

namespace wardend::core {

enum class SessionEventType : int {
  kUnknown = -1,
  sessionLogon = 0,
  sessionLogoff = 1,
  sessionConsoleConnect = 2,
  sessionConsoleDisconnect = 3,
  sessionLock = 4,
  sessionUnlock = 5,
  machineSuspend = 6,
  machineResume = 7,
  sessionResume = 8,
};

enum class CaptureCause : int {
  userConnect = 0,
  primaryChange = 1,
  sessionResume = 2,
  reboot = 3,
};

// "user-connect", "primary-change", "session-resume", "reboot", or
// "captureCause(%d)" for any other value.
std::string captureCauseText(CaptureCause cause);

}  // namespace wardend::core
