// Session and power events of the machine as logind announces them on the
// system bus, turned into the server's SessionEventType values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// The event a signal stands for: PrepareForSleep true/false, a session's
// Lock/Unlock, and seat0's ActiveSession (an id means a console connect, the
// empty id a disconnect). Nothing for any other signal or for one that lacks
// the argument it needs; SessionNew and SessionRemoved are SeatSessions'
// (below). Pure; thread-safe.
[[nodiscard]] std::optional<core::SessionEventType> mapLogindSignal(const LogindSignal& signal);

// What logind says of a session, as far as the logon rule reads it (its
// Seat, Remote and Class properties).
struct LogindSession {
  std::string id;
  std::string seat;  // empty when the session is on no seat
  bool remote = false;
  std::string session_class;
};

// A session of a local user at the machine: on a seat, not remote, and of a
// user's class (not the greeter, a lock screen or a background session).
// SSH logins have no seat and are remote. Pure.
[[nodiscard]] bool isSeatSession(const LogindSession& session);

// Which of logind's sessions are seat sessions, so that only theirs count as
// logon and logoff. SessionRemoved comes once the session is gone and can no
// longer be asked about, so the answer is kept from when it was new (or
// present when the watch began). Used by the watcher's task only.
class SeatSessions {
 public:
  // A SessionNew; its properties are asked for.
  void announced(const std::string& id);
  // A session already there when logind was first (or again) seen; its
  // properties are asked for, and it brings no logon.
  void listed(const std::string& id);
  // Its properties: a logon when it was announced, is still awaited (not
  // removed meanwhile) and is a seat session.
  [[nodiscard]] std::optional<core::SessionEventType> described(const LogindSession& session);
  // Its properties could not be had (it ended meanwhile): it never counts.
  void undescribed(const std::string& id);
  // A SessionRemoved: a logoff when it was a seat session.
  [[nodiscard]] std::optional<core::SessionEventType> removed(const std::string& id);
  // A new owner of logind's name: everything is learnt again.
  void clear();

 private:
  std::map<std::string, bool> awaited_;  // id -> announced (a logon once described)
  std::set<std::string> seat_sessions_;
};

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
