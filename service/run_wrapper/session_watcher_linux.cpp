// Same as: dbus-monitor --system "type='signal',sender='org.freedesktop.login1'"
// plus `busctl get-property org.freedesktop.login1 /org/freedesktop/login1/seat/seat0
// org.freedesktop.login1.Seat ActiveSession` when logind only invalidates it,
// `busctl call org.freedesktop.login1 /org/freedesktop/login1
// org.freedesktop.login1.Manager ListSessions` when logind is first seen, and
// `busctl introspect org.freedesktop.login1 <session path>` (its Seat, Remote
// and Class) for each session listed or new.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/format.h"
#include "common/task.h"
#include "common/unique_fd_linux.h"
#include "service/logging/logging.h"
#include "service/run_wrapper/session_watcher.h"

namespace wardend::run_wrapper {

namespace {

// Runs one sd-bus connection that turns logind's messages into calls of the sink. connect()
// installs the matches, learns who owns logind's name and queues the first session list, all
// before the task exists; from then on run() dispatches messages and replies on the task, so the
// callbacks share their state without locks. Lock, sleep and console signals go through
// mapLogindSignal. Session changes go through SeatSessions, which needs a property request and its
// reply before it can tell a logon. stop() reaches the task through an atomic flag and an eventfd.
constexpr std::chrono::seconds kBusCallTimeout{5};
constexpr std::string_view kBusDaemonName = "org.freedesktop.DBus";

std::uint64_t usec(std::chrono::seconds value) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(value).count());
}

common::Error busError(std::string_view context, int r, const sd_bus_error* error) {
  // The message sent by the peer says more than an errno, so it wins when there is one. Otherwise
  // r, a negative errno as sd-bus returns it, is negated for fromErrno.
  if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
    return common::Error(error->message).wrap(context);
  }
  return common::Error::fromErrno(context, -r);
}

std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

// Milliseconds until sd-bus's next deadline (a pending call's timeout), or -1.
int pollTimeoutMs(sd_bus* bus) {
  std::uint64_t deadline = 0;
  // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX when nothing is
  // pending; poll then waits without limit.
  if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUsec =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (deadline <= nowUsec) return 0;
  // Rounded up, so that poll does not wake just before the deadline and spin with a zero timeout:
  // 1 µs left gives 1 ms, and 1500 µs give 2 ms.
  const std::uint64_t ms = (deadline - nowUsec + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void reportPanic(const std::string& report) {
  (void)logging::defaultLogger()->log(logging::Level::kError, report);
}

}  // namespace

// The bus callbacks and the task hold a raw pointer to this object, so it has to stay at one
// address and outlive both. The bus belongs to the thread that calls start() until the task
// begins, and to the task afterwards; stop() touches neither the bus nor the session state.
struct SessionWatcher::Impl {
  explicit Impl(Sink s) : sink(std::move(s)), tasks(reportPanic) {}
  ~Impl() {
    // Reached with the task ended or never started, so no other thread is using the bus. A null
    // bus means that connecting failed.
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }

  common::Status connect();
  void run();
  void stop();

  static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onActiveSession(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionList(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSessionProperties(sd_bus_message* m, void* userdata, sd_bus_error*);

  void handleSignal(sd_bus_message* m);
  [[nodiscard]] common::Status readProperties(sd_bus_message* m, LogindSignal& signal, bool& invalidated);
  void requestActiveSession();
  void requestSessionList();
  void requestSessionProperties(const std::string& id, const std::string& path);
  void readSessionProperties(sd_bus_message* m, const std::string& id);
  void handleSessionChange(sd_bus_message* m, const std::string& member);
  void deliver(const LogindSignal& signal);
  bool fromLogind(sd_bus_message* m) const;

  Sink sink;
  sd_bus* bus = nullptr;
  common::UniqueFd wake_fd;
  // Unique name of org.freedesktop.login1's owner; empty while it has none.
  // Used by the task only once it runs.
  std::string logind_owner;
  bool reported_foreign_sender = false;  // task only
  SeatSessions seat_sessions;             // task only
  // The session whose properties each pending call asks for, by its
  // cookie. Task only.
  std::map<std::uint64_t, std::string> property_calls;
  std::atomic<bool> stop_requested{false};
  // Held while stop() waits for the task, so a second caller arriving meanwhile also returns only
  // after the task has ended.
  std::mutex stop_mutex;
  bool stopped = false;
  common::TaskGroup tasks;
};

common::Status SessionWatcher::Impl::connect() {
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    // Keeps the destructor from closing a connection that was never opened.
    bus = nullptr;
    return common::fail(common::Error::fromErrno("session: connect to the system bus", -r));
  }
  (void)sd_bus_set_method_call_timeout(bus, usec(kBusCallTimeout));

  // The bus daemon delivers a broadcast only when its sender owns the name in
  // the rule; signals addressed to us directly bypass the rules, so each one
  // is also checked against the owner tracked below.
  const std::string_view members[][3] = {
      {kLogindManagerPath, kLogindManagerInterface, "PrepareForSleep"},
      {kLogindManagerPath, kLogindManagerInterface, "SessionNew"},
      {kLogindManagerPath, kLogindManagerInterface, "SessionRemoved"},
      {"", kLogindSessionInterface, "Lock"},
      {"", kLogindSessionInterface, "Unlock"},
      {kLogindSeat0Path, kPropertiesInterface, "PropertiesChanged"},
  };
  // Lock and Unlock come from a different object path for each session, so their empty path is
  // passed as null, which matches every path. The constants can be given to the C API through
  // data() because they view whole string literals and so end in a null byte.
  for (const auto& [path, interface, member] : members) {
    const std::string pathText(path);
    // No slot is kept, which ties the match to the life of the bus; it goes away when the
    // destructor closes the connection.
    r = sd_bus_match_signal(bus, nullptr, kLogindBusName.data(), pathText.empty() ? nullptr : pathText.c_str(),
                            interface.data(), member.data(), &Impl::onSignal, this);
    if (r < 0) return common::fail(busError(common::sprintf("session: watch %s.%s", interface, member), r, nullptr));
  }

  // arg0 limits the rule to logind's name; without it every program that joins or leaves the bus
  // would wake the task.
  const std::string ownerRule = common::sprintf(
      "type='signal',sender='%s',path='/org/freedesktop/DBus',interface='%s',member='NameOwnerChanged',arg0='%s'",
      kBusDaemonName, kBusDaemonName, kLogindBusName);
  r = sd_bus_add_match(bus, nullptr, ownerRule.c_str(), &Impl::onOwnerChanged, this);
  if (r < 0) return common::fail(busError("session: watch the owner of org.freedesktop.login1", r, nullptr));

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Asked after the owner match is in place. A change of owner during this call is then queued for
  // onOwnerChanged, whereas with the order reversed a change between the two steps would be missed
  // and logind_owner would stay stale.
  r = sd_bus_call_method(bus, kBusDaemonName.data(), "/org/freedesktop/DBus", kBusDaemonName.data(),
                         "GetNameOwner", &error, &reply, "s", kLogindBusName.data());
  common::Status result = common::ok();
  if (r >= 0) {
    const char* owner = nullptr;
    r = sd_bus_message_read(reply, "s", &owner);
    if (r < 0) {
      result = common::fail(busError("session: read the owner of org.freedesktop.login1", r, nullptr));
    } else {
      logind_owner = text(owner);
    }
  } else if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    // Not a failure: logind_owner stays empty, fromLogind() refuses everything, and onOwnerChanged
    // requests the session list once logind appears.
    logging::Infof("session: logind is not on the system bus yet; waiting for it");
  } else {
    result = common::fail(busError("session: ask for the owner of org.freedesktop.login1", r, &error));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (!result) return result;
  // This queues the request; its reply is handled when run() processes the bus. With no owner yet
  // there is nobody to ask.
  if (!logind_owner.empty()) requestSessionList();

  // Created before the task starts, because run() polls it and stop() writes to it.
  wake_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake_fd.get() < 0) return common::failErrno("session: create wake-up event", errno);
  return common::ok();
}

void SessionWatcher::Impl::run() {
  while (!stop_requested.load()) {
    // Does one step of work per call, such as dispatching one message or expiring one call. A
    // positive result means there may be more, so the loop polls only after a 0; polling earlier
    // could sleep on messages already read into sd-bus's own queue. The stop flag is checked
    // between steps.
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      logging::Warningf("session: lost the system bus; no more session and power events: %v",
                        common::Error::fromErrno("process", -r));
      return;
    }
    if (r > 0) continue;
    const int events = sd_bus_get_events(bus);
    if (events < 0) {
      logging::Warningf("session: lost the system bus; no more session and power events: %v",
                        common::Error::fromErrno("wait", -events));
      return;
    }
    // The events sd-bus wants change with its state, for example when output is waiting to be
    // written, so they are fetched again before each poll.
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake_fd.get(), POLLIN, 0}};
    // EINTR is no failure: revents are still zero from the initializer, so the loop simply goes
    // round. A timeout does the same and lets sd_bus_process expire the overdue call.
    if (::poll(fds, 2, pollTimeoutMs(bus)) < 0 && errno != EINTR) {
      logging::Warningf("session: wait for the system bus failed: %v", common::Error::fromErrno("poll", errno));
      return;
    }
    if (fds[1].revents & POLLIN) return;
  }
}

void SessionWatcher::Impl::stop() {
  std::scoped_lock lock(stop_mutex);
  if (stopped) return;
  stopped = true;
  // The flag is set before the eventfd is written. A busy task sees it before its next step and a
  // sleeping one is woken by the write. The eventfd is never read, so it stays readable and a
  // wake-up sent just before poll is not lost.
  stop_requested.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd.get(), &one, sizeof one);
  // Returns once run() has ended, including a sink call in progress. From inside the sink the task
  // would be waiting for itself.
  tasks.wait();
}

bool SessionWatcher::Impl::fromLogind(sd_bus_message* m) const {
  const char* sender = sd_bus_message_get_sender(m);
  // Messages carry the sender's unique name, such as ":1.7", not org.freedesktop.login1, hence the
  // tracked owner. While logind has no owner, every message is refused.
  return sender != nullptr && !logind_owner.empty() && logind_owner == sender;
}

int SessionWatcher::Impl::onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<Impl*>(userdata)->handleSignal(m);
  return 0;
}

void SessionWatcher::Impl::handleSignal(sd_bus_message* m) {
  LogindSignal signal{text(sd_bus_message_get_interface(m)), text(sd_bus_message_get_member(m)),
                      text(sd_bus_message_get_path(m))};
  if (!fromLogind(m)) {
    // Any local program may send these to us; one line is enough, and a
    // line per message would let it fill the log (each record is synced).
    if (!reported_foreign_sender) {
      reported_foreign_sender = true;
      logging::Warningf("session: ignored %s.%s from %s, which is not logind; further ones are not logged",
                        signal.interface, signal.member, text(sd_bus_message_get_sender(m)));
    }
    return;
  }
  if (signal.member == "SessionNew" || signal.member == "SessionRemoved") {
    handleSessionChange(m, signal.member);
    return;
  }
  bool activeSessionInvalidated = false;
  if (signal.member == "PrepareForSleep") {
    // sd-bus stores a D-Bus boolean in an int; a bool here would be too small for what it writes.
    int before = 0;
    if (const int r = sd_bus_message_read(m, "b", &before); r < 0) {
      logging::Warningf("session: unreadable PrepareForSleep from logind: %v", common::Error::fromErrno("read", -r));
      return;
    }
    signal.before_sleep = before != 0;
  } else if (signal.member == "PropertiesChanged") {
    if (auto ok = readProperties(m, signal, activeSessionInvalidated); !ok) {
      logging::Warningf("session: unreadable seat0 property change from logind: %v", ok.error());
      return;
    }
  }
  // The signal said that ActiveSession changed but not to what. Delivering it now would map to
  // nothing, so the value is fetched and onActiveSession delivers the event instead.
  if (activeSessionInvalidated && !signal.active_session_id && signal.changed_interface == kLogindSeatInterface) {
    requestActiveSession();
    return;
  }
  deliver(signal);
}

// Walks the signal body in its fixed order: the interface name, an array of changed properties
// with values, then an array of names whose values were left out. The message keeps a read cursor,
// so each container entered must be read or skipped to its end and then exited before the next
// part can be read.
common::Status SessionWatcher::Impl::readProperties(sd_bus_message* m, LogindSignal& signal, bool& invalidated) {
  const auto failed = [](int r) { return common::fail(common::Error::fromErrno("read", -r)); };
  const char* interface = nullptr;
  int r = sd_bus_message_read(m, "s", &interface);
  if (r < 0) return failed(r);
  signal.changed_interface = text(interface);

  if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) return failed(r);
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return failed(r);
    if (text(name) == "ActiveSession") {
      // ActiveSession is a pair of session id and object path. An empty id is kept as a present
      // but empty optional, which mapLogindSignal reads as a console disconnect, unlike an absent
      // one.
      if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "(so)")) < 0) return failed(r);
      const char* id = nullptr;
      const char* path = nullptr;
      if ((r = sd_bus_message_read(m, "(so)", &id, &path)) < 0) return failed(r);
      signal.active_session_id = text(id);
      if ((r = sd_bus_message_exit_container(m)) < 0) return failed(r);
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return failed(r);
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return failed(r);
  }
  // The loop ends on 0 at the end of the array and on a negative value for a malformed message;
  // this tells the two apart.
  if (r < 0) return failed(r);
  if ((r = sd_bus_message_exit_container(m)) < 0) return failed(r);

  if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s")) < 0) return failed(r);
  const char* name = nullptr;
  while ((r = sd_bus_message_read(m, "s", &name)) > 0) {
    if (text(name) == "ActiveSession") invalidated = true;
  }
  if (r < 0) return failed(r);
  if ((r = sd_bus_message_exit_container(m)) < 0) return failed(r);
  return common::ok();
}

// Asynchronous, so that stop() is never held up by a slow logind; the bus's
// call timeout bounds the wait.
void SessionWatcher::Impl::requestActiveSession() {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, kLogindBusName.data(), kLogindSeat0Path.data(),
                                         kPropertiesInterface.data(), "Get");
  if (r >= 0) r = sd_bus_message_append(call, "ss", kLogindSeatInterface.data(), "ActiveSession");
  // The timeout of 0 selects the bus default, which connect() set to kBusCallTimeout.
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, call, &Impl::onActiveSession, this, 0);
  // Gives up this function's own reference on success and failure alike; sd-bus holds its own for
  // a queued message, and a null pointer is accepted.
  sd_bus_message_unref(call);
  if (r < 0) {
    logging::Warningf("session: could not ask logind for seat0's active session: %v",
                      common::Error::fromErrno("call", -r));
  }
}

int SessionWatcher::Impl::onActiveSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<Impl*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(m);
    logging::Warningf("session: could not read seat0's active session: %s",
                      error != nullptr ? text(error->message) : std::string("unknown error"));
    return 0;
  }
  // The owner may have changed since the question was asked; an answer from the previous logind no
  // longer counts.
  if (!self->fromLogind(m)) return 0;
  const char* id = nullptr;
  const char* path = nullptr;
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "(so)");
  if (r >= 0) r = sd_bus_message_read(m, "(so)", &id, &path);
  if (r < 0) {
    logging::Warningf("session: unreadable active session of seat0: %v", common::Error::fromErrno("read", -r));
    return 0;
  }
  // The answer is dressed as the signal that would have carried the value, so both routes share
  // the rule in mapLogindSignal. Path and interface must be filled in, as the mapping checks them.
  LogindSignal signal{std::string(kPropertiesInterface), "PropertiesChanged", std::string(kLogindSeat0Path)};
  signal.changed_interface = kLogindSeatInterface;
  signal.active_session_id = text(id);
  self->deliver(signal);
  return 0;
}

void SessionWatcher::Impl::handleSessionChange(sd_bus_message* m, const std::string& member) {
  const char* id = nullptr;
  const char* path = nullptr;
  if (const int r = sd_bus_message_read(m, "so", &id, &path); r < 0) {
    logging::Warningf("session: unreadable %s from logind: %v", member, common::Error::fromErrno("read", -r));
    return;
  }
  if (member == "SessionRemoved") {
    // Nothing is asked about a removed session. removed() also drops an id still awaiting its
    // properties, so a session that ends before it is described brings neither logon nor logoff.
    if (const auto event = seat_sessions.removed(text(id))) sink(*event);
    return;
  }
  // Marked as awaited before the request: if sending fails, requestSessionProperties takes the id
  // back through undescribed(), which would have nothing to remove in the opposite order.
  seat_sessions.announced(text(id));
  requestSessionProperties(text(id), text(path));
}

void SessionWatcher::Impl::requestSessionList() {
  const int r = sd_bus_call_method_async(bus, nullptr, kLogindBusName.data(), kLogindManagerPath.data(),
                                         kLogindManagerInterface.data(), "ListSessions", &Impl::onSessionList, this,
                                         "");
  if (r < 0) {
    logging::Warningf("session: could not ask logind for its sessions: %v", common::Error::fromErrno("call", -r));
  }
}

int SessionWatcher::Impl::onSessionList(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<Impl*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(m);
    logging::Warningf("session: could not list logind's sessions: %s",
                      error != nullptr ? text(error->message) : std::string("unknown error"));
    return 0;
  }
  if (!self->fromLogind(m)) return 0;
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(susso)");
  // A failed enter_container skips the loop and is logged below. Inside, a read returns 0 at the
  // end of the array, so an empty list ends on the first pass.
  while (r >= 0) {
    const char* id = nullptr;
    std::uint32_t uid = 0;
    const char* user = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    r = sd_bus_message_read(m, "(susso)", &id, &uid, &user, &seat, &path);
    if (r <= 0) break;
    // A session can be both announced and listed, and is then asked about twice. The first answer
    // uses up the awaited entry and the second finds none, so no second logon follows.
    self->seat_sessions.listed(text(id));
    self->requestSessionProperties(text(id), text(path));
  }
  if (r < 0) {
    logging::Warningf("session: unreadable session list from logind: %v", common::Error::fromErrno("read", -r));
  }
  return 0;
}

// Asynchronous like the other questions, so that stop() is never held up; a
// SessionRemoved that overtakes the answer makes the answer count for nothing.
void SessionWatcher::Impl::requestSessionProperties(const std::string& id, const std::string& path) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, kLogindBusName.data(), path.c_str(), kPropertiesInterface.data(),
                                         "GetAll");
  if (r >= 0) r = sd_bus_message_append(call, "s", kLogindSessionInterface.data());
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, call, &Impl::onSessionProperties, this, 0);
  std::uint64_t cookie = 0;
  // The message gets its cookie when it is sent, so it can be read only after the call. Recording
  // it afterwards is early enough, because replies are dispatched by run() on this same task.
  if (r >= 0) r = sd_bus_message_get_cookie(call, &cookie);
  sd_bus_message_unref(call);
  if (r < 0) {
    // Without this the id would stay in awaited_ with no answer coming.
    seat_sessions.undescribed(id);
    logging::Warningf("session: could not ask logind about session %s: %v", id, common::Error::fromErrno("call", -r));
    return;
  }
  property_calls[cookie] = id;
}

int SessionWatcher::Impl::onSessionProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<Impl*>(userdata);
  std::uint64_t cookie = 0;
  if (sd_bus_message_get_reply_cookie(m, &cookie) < 0) return 0;
  const auto call = self->property_calls.find(cookie);
  if (call == self->property_calls.end()) return 0;
  // Copied before the erase, which destroys the string in the map.
  const std::string id = call->second;
  self->property_calls.erase(call);
  // An error is expected when a session ends before logind answers, so it is not logged; the
  // session is just no longer awaited.
  if (sd_bus_message_is_method_error(m, nullptr) || !self->fromLogind(m)) {
    self->seat_sessions.undescribed(id);
    return 0;
  }
  self->readSessionProperties(m, id);
  return 0;
}

void SessionWatcher::Impl::readSessionProperties(sd_bus_message* m, const std::string& id) {
  LogindSession session;
  session.id = id;
  // Every failed read leaves through here, so that the session does not stay awaited. Returning
  // its void result lets each caller report and leave in one statement.
  const auto unreadable = [&](int r) {
    seat_sessions.undescribed(id);
    logging::Warningf("session: unreadable properties of session %s: %v", id, common::Error::fromErrno("read", -r));
  };
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return unreadable(r);
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return unreadable(r);
    const std::string property = text(name);
    if (property == "Seat") {
      const char* seat = nullptr;
      const char* seatPath = nullptr;
      r = sd_bus_message_read(m, "v", "(so)", &seat, &seatPath);
      session.seat = text(seat);
    } else if (property == "Remote") {
      int remote = 0;
      r = sd_bus_message_read(m, "v", "b", &remote);
      session.remote = remote != 0;
    } else if (property == "Class") {
      const char* sessionClass = nullptr;
      r = sd_bus_message_read(m, "v", "s", &sessionClass);
      session.session_class = text(sessionClass);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    // One check covers whichever branch ran. The values stored above may come from a failed read,
    // where text() turns null into an empty string, but the function leaves here before they are
    // used.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return unreadable(r);
  }
  if (r < 0) return unreadable(r);
  // A property missing from the reply keeps its default, so a session without a Seat or Class does
  // not pass isSeatSession() and brings no event.
  if (const auto event = seat_sessions.described(session)) sink(*event);
}

int SessionWatcher::Impl::onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<Impl*>(userdata);
  // A message sent straight to this connection bypasses the match rule. Accepting a change of
  // owner from any sender would let it replace the name that fromLogind() relies on.
  if (text(sd_bus_message_get_sender(m)) != kBusDaemonName) return 0;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || text(name) != kLogindBusName) return 0;
  self->logind_owner = text(newOwner);
  // The known sessions are kept while logind is away and forgotten when a new owner appears. Those
  // still present then come back through the list, which stores them without a second logon.
  if (self->logind_owner.empty()) {
    logging::Warningf("session: logind left the system bus");
  } else {
    logging::Infof("session: logind is on the system bus as %s", self->logind_owner);
    self->seat_sessions.clear();
    self->requestSessionList();
  }
  return 0;
}

void SessionWatcher::Impl::deliver(const LogindSignal& signal) {
  if (const auto event = mapLogindSignal(signal)) sink(*event);
}

common::Result<std::unique_ptr<SessionWatcher>> SessionWatcher::start(Sink sink) {
  // On the heap from the start, because connect() hands its address to the bus callbacks and the
  // task captures it; moving the unique_ptr later does not change that address.
  auto impl = std::make_unique<Impl>(std::move(sink));
  if (auto ok = impl->connect(); !ok) return std::unexpected(ok.error());
  Impl* self = impl.get();
  // Started last, once the bus, the owner and the eventfd are ready, since run() uses them without
  // a lock. If the task cannot start, impl is destroyed here and closes the bus.
  if (auto started = impl->tasks.go("session watcher", [self] { self->run(); }); !started) {
    return std::unexpected(started.error());
  }
  logging::Infof("session: watching logind for session and power events");
  return std::unique_ptr<SessionWatcher>(new SessionWatcher(std::move(impl)));
}

SessionWatcher::SessionWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping first makes sure the task has ended before impl_ is freed, as run() works on it through
// a raw pointer.
SessionWatcher::~SessionWatcher() { stop(); }

void SessionWatcher::stop() { impl_->stop(); }

}  // namespace wardend::run_wrapper
