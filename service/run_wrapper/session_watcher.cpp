#include "service/run_wrapper/session_watcher.h"

namespace wardend::run_wrapper {

using core::SessionEventType;

std::optional<SessionEventType> mapLogindSignal(const LogindSignal& signal) {
  if (signal.interface == kLogindManagerInterface) {
    if (signal.path != kLogindManagerPath) return std::nullopt;
    if (signal.member == "PrepareForSleep") {
      if (!signal.before_sleep) return std::nullopt;
      return *signal.before_sleep ? SessionEventType::machineSuspend : SessionEventType::machineResume;
    }
    if (signal.member == "SessionNew") return SessionEventType::sessionLogon;
    if (signal.member == "SessionRemoved") return SessionEventType::sessionLogoff;
    return std::nullopt;
  }
  if (signal.interface == kLogindSessionInterface) {
    if (!signal.path.starts_with(kLogindSessionPathPrefix) || signal.path.size() == kLogindSessionPathPrefix.size()) {
      return std::nullopt;
    }
    if (signal.member == "Lock") return SessionEventType::sessionLock;
    if (signal.member == "Unlock") return SessionEventType::sessionUnlock;
    return std::nullopt;
  }
  if (signal.interface == kPropertiesInterface && signal.member == "PropertiesChanged" &&
      signal.path == kLogindSeat0Path && signal.changed_interface == kLogindSeatInterface &&
      signal.active_session_id) {
    return signal.active_session_id->empty() ? SessionEventType::sessionConsoleDisconnect
                                             : SessionEventType::sessionConsoleConnect;
  }
  return std::nullopt;
}

}  // namespace wardend::run_wrapper
