// Session and power events of the machine as logind announces them on the
// system bus, turned into the server's SessionEventType values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/core/session_event.h"

namespace wardend::run_wrapper {

inline constexpr std::string_view kLogindBusName = "org.freedesktop.login1";
inline constexpr std::string_view kLogindManagerPath = "/org/freedesktop/login1";
inline constexpr std::string_view kLogindManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr std::string_view kLogindSessionInterface = "org.freedesktop.login1.Session";
inline constexpr std::string_view kLogindSessionPathPrefix = "/org/freedesktop/login1/session/";
inline constexpr std::string_view kLogindSeatInterface = "org.freedesktop.login1.Seat";
inline constexpr std::string_view kLogindSeat0Path = "/org/freedesktop/login1/seat/seat0";
inline constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";

// One signal received from logind, with the few arguments the mapping reads.
struct LogindSignal {
  std::string interface;
  std::string member;
  std::string path;
  std::optional<bool> before_sleep{};              // PrepareForSleep's argument
  std::string changed_interface{};                 // PropertiesChanged: whose properties changed
  std::optional<std::string> active_session_id{};  // seat's new ActiveSession id, when known
};

// The event a signal stands for: PrepareForSleep true/false, SessionNew,
// SessionRemoved, a session's Lock/Unlock, and seat0's ActiveSession (an id
// means a console connect, the empty id a disconnect). Nothing for any other
// signal or for one that lacks the argument it needs. Pure; thread-safe.
[[nodiscard]] std::optional<core::SessionEventType> mapLogindSignal(const LogindSignal& signal);

// Watches logind on the system bus and hands each session or power event to a
// sink, called from its own task "session watcher". Only signals sent by the
// current owner of org.freedesktop.login1 count, so another local program
// cannot fake a suspend or a logoff. Thread-safe: start, stop and the
// destructor may be called from any thread except from inside the sink.
class SessionWatcher {
 public:
  using Sink = std::function<void(core::SessionEventType)>;

  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and starts
  // the task. Errors: the bus cannot be reached or refuses the watch.
  [[nodiscard]] static common::Result<std::unique_ptr<SessionWatcher>> start(Sink sink);

  ~SessionWatcher();
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  // Wakes the task at once and waits for it to end; later calls do nothing.
  void stop();

 private:
  struct Impl;
  explicit SessionWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wardend::run_wrapper
