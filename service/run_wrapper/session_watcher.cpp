/*
 * Decides which logind messages become session events, without touching the bus itself. Sleep,
 * lock and console signals go through a stateless mapping. Logon and logoff need memory: an id
 * waits in awaited_ until its properties arrive, and a seat session then moves to seat_sessions_,
 * where its removal yields the logoff.
 */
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
    return std::nullopt;
  }
  if (signal.interface == kLogindSessionInterface) {
    // An id has to follow the prefix: ".../session/_32" passes, the bare ".../session/" does not.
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

bool isSeatSession(const LogindSession& session) {
  // "user-early" is a user's session opened before the machine is fully up
  // (a console login of root in early boot, newer logind).
  const bool userClass = session.session_class == "user" || session.session_class == "user-early";
  return !session.seat.empty() && !session.remote && userClass;
}

void SeatSessions::announced(const std::string& id) { awaited_[id] = true; }

// try_emplace leaves an existing entry alone. When SessionNew arrives first and the list names the
// same id before its properties come, the entry stays true and the logon is still reported.
void SeatSessions::listed(const std::string& id) { awaited_.try_emplace(id, false); }

std::optional<SessionEventType> SeatSessions::described(const LogindSession& session) {
  const auto it = awaited_.find(session.id);
  if (it == awaited_.end()) return std::nullopt;
  const bool announcedNew = it->second;
  awaited_.erase(it);
  if (!isSeatSession(session)) return std::nullopt;
  // A listed seat session is stored too, without a logon, so that its later removal still counts
  // as a logoff.
  const bool added = seat_sessions_.insert(session.id).second;
  return announcedNew && added ? std::optional(SessionEventType::sessionLogon) : std::nullopt;
}

void SeatSessions::undescribed(const std::string& id) { awaited_.erase(id); }

std::optional<SessionEventType> SeatSessions::removed(const std::string& id) {
  awaited_.erase(id);
  if (seat_sessions_.erase(id) == 0) return std::nullopt;
  return SessionEventType::sessionLogoff;
}

void SeatSessions::clear() {
  awaited_.clear();
  seat_sessions_.clear();
}

}  // namespace wardend::run_wrapper
