/*
 * Checks how logind's signals become session events, first with tables of hand-built values passed
 * to the mapping and bookkeeping code, then with a real watcher on a private dbus-daemon. In the
 * bus tests a fake peer plays logind, and an environment variable set before the watcher starts
 * leads it to that daemon. The fake answers the watcher's questions only while the test thread
 * pumps its connection, so a test must serve the bus at each point where the watcher has to ask
 * something. Events travel through the sink into a recorder, which wakes both the pump and plain
 * waits. Order matters throughout: sessions are added before they are announced, and removed only
 * after the watcher has read them.
 */
#include "service/run_wrapper/session_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace wardend::run_wrapper {
namespace {

using test_support::EnvScope;
using test_support::TempDir;

using core::SessionEventType;
using namespace std::chrono_literals;

// Upper bound for one wait, not a fixed delay. Each wait starts its own deadline, so a test with
// several waits can take longer than this before it fails.
constexpr auto kWaitLimit = 10s;

// Leaving out `beforeSleep` keeps `before_sleep` empty, which stands for a signal whose argument
// is absent and differs from an argument of false.
LogindSignal managerSignal(const char* member, std::optional<bool> beforeSleep = std::nullopt,
                           const char* path = "/org/freedesktop/login1") {
  LogindSignal s{"org.freedesktop.login1.Manager", member, path};
  s.before_sleep = beforeSleep;
  return s;
}

// The defaults form a signal that maps to an event when the member is Lock or Unlock; a row
// overrides the path or the interface to spoil just that part.
LogindSignal sessionSignal(const char* member, const char* path = "/org/freedesktop/login1/session/c2",
                           const char* interface = "org.freedesktop.login1.Session") {
  return LogindSignal{interface, member, path};
}

// `activeId` has three states: "c2" means a session became active, "" means the property was sent
// and no session is active, and nullopt means the change did not mention ActiveSession. Only the
// first two may give an event.
LogindSignal seatChange(std::optional<std::string> activeId, const char* path = "/org/freedesktop/login1/seat/seat0",
                        const char* changedInterface = "org.freedesktop.login1.Seat") {
  LogindSignal s{"org.freedesktop.DBus.Properties", "PropertiesChanged", path};
  s.changed_interface = changedInterface;
  s.active_session_id = std::move(activeId);
  return s;
}

struct MapRow {
  const char* name;
  LogindSignal signal;
  std::optional<SessionEventType> want;
};

// Rejected rows mostly differ from an accepted one in a single field, so a failure points at the
// check that is missing. For example, Lock on ".../session/c2" maps to sessionLock, while the same
// signal on ".../session/", with no id after the prefix, must give nothing.
TEST(MapLogindSignalTest, MapsEachLogindSignalToItsEventAndNothingElse) {
  const MapRow rows[] = {
      {"sleep starts", managerSignal("PrepareForSleep", true), SessionEventType::machineSuspend},
      {"sleep ends", managerSignal("PrepareForSleep", false), SessionEventType::machineResume},
      {"sleep without its argument", managerSignal("PrepareForSleep"), std::nullopt},
      {"sleep on another path", managerSignal("PrepareForSleep", true, "/org/freedesktop/login1/seat/seat0"),
       std::nullopt},
      {"session new, which SeatSessions decides", managerSignal("SessionNew"), std::nullopt},
      {"session removed, which SeatSessions decides", managerSignal("SessionRemoved"), std::nullopt},
      {"other manager signal", managerSignal("SeatNew"), std::nullopt},
      {"lock", sessionSignal("Lock"), SessionEventType::sessionLock},
      {"unlock", sessionSignal("Unlock"), SessionEventType::sessionUnlock},
      {"lock outside the session tree", sessionSignal("Lock", "/org/freedesktop/login1"), std::nullopt},
      {"lock on the bare session prefix", sessionSignal("Lock", "/org/freedesktop/login1/session/"), std::nullopt},
      {"lock on the manager interface", sessionSignal("Lock", "/org/freedesktop/login1/session/c2",
                                                      "org.freedesktop.login1.Manager"),
       std::nullopt},
      {"session PauseDevice", sessionSignal("PauseDevice"), std::nullopt},
      {"seat0 gets an active session", seatChange("c2"), SessionEventType::sessionConsoleConnect},
      {"seat0 loses its active session", seatChange(""), SessionEventType::sessionConsoleDisconnect},
      {"seat0 change without ActiveSession", seatChange(std::nullopt), std::nullopt},
      {"another seat", seatChange("c2", "/org/freedesktop/login1/seat/seat1"), std::nullopt},
      {"another interface's properties", seatChange("c2", "/org/freedesktop/login1/seat/seat0",
                                                    "org.freedesktop.login1.Session"),
       std::nullopt},
      {"no interface at all", LogindSignal{"", "Lock", "/org/freedesktop/login1/session/c2"}, std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace says
  // which row failed.
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mapLogindSignal(row.signal), row.want);
  }
}

// An empty `seat` means the session has no seat. The other fields of LogindSession keep their
// defaults.
LogindSession session(const char* id, const char* seat, bool remote, const char* sessionClass) {
  LogindSession s;
  s.id = id;
  s.seat = seat;
  s.remote = remote;
  s.session_class = sessionClass;
  return s;
}

// A session counts when it has a seat, is not remote and has class "user" or "user-early". No
// single condition is enough: session "8" has a seat but is remote, "c3" is local at seat0 but a
// greeter, and "11" is a local user without a seat.
TEST(SeatSessionTest, OnlyLocalUsersAtASeatCount) {
  struct Row {
    const char* name;
    LogindSession session;
    bool counts;
  };
  const Row rows[] = {
      {"graphical login at seat0", session("2", "seat0", false, "user"), true},
      {"text console login", session("c1", "seat0", false, "user"), true},
      {"early console login", session("c2", "seat0", false, "user-early"), true},
      {"login at a second seat", session("5", "seat1", false, "user"), true},
      {"SSH login", session("7", "", true, "user"), false},
      {"remote session shown at a seat", session("8", "seat0", true, "user"), false},
      {"the greeter", session("c3", "seat0", false, "greeter"), false},
      {"the lock screen", session("c4", "seat0", false, "lock-screen"), false},
      {"a background session", session("9", "", false, "background"), false},
      {"a user's service manager", session("10", "", false, "manager"), false},
      {"local without a seat (su, cron)", session("11", "", false, "user"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isSeatSession(row.session), row.counts);
  }
}

// One step of what logind tells, and the event it must give.
struct Step {
  // The first four kinds tell how a session became known and whether its properties could be read.
  // Only kDescribed and kRemoved can produce an event; the other calls just change what
  // SeatSessions remembers.
  enum Kind { kAnnounced, kListed, kDescribed, kUndescribed, kRemoved, kClear } kind;
  // kDescribed passes the whole session, the other kinds only its id, and kClear ignores it, which
  // is why that step can hold an empty one.
  LogindSession session;
  std::optional<SessionEventType> want;
};

// A logon needs an announcement followed by a description of a seat session; a logoff needs a seat
// session that was described while still known. In the first row the description gives the logon
// and the first removal the logoff, and the second removal gives nothing because the session has
// been forgotten.
TEST(SeatSessionTest, LogonAndLogoffCountOnlyForSeatSessionsRememberedFromTheirStart) {
  const LogindSession console = session("2", "seat0", false, "user");
  const LogindSession ssh = session("7", "", true, "user");
  const LogindSession greeter = session("c1", "seat0", false, "greeter");
  const auto logon = std::optional(SessionEventType::sessionLogon);
  const auto logoff = std::optional(SessionEventType::sessionLogoff);
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // When a session is both announced and listed, the announcement wins: its first description is a
  // logon and a repeated one is silent. A session that was only listed gives no logon, yet its
  // removal is still a logoff.
  const Row rows[] = {
      {"console login and logout",
       {{Step::kAnnounced, console, std::nullopt}, {Step::kDescribed, console, logon},
        {Step::kRemoved, console, logoff}, {Step::kRemoved, console, std::nullopt}}},
      {"SSH login and logout beside a console session",
       {{Step::kListed, console, std::nullopt}, {Step::kDescribed, console, std::nullopt},
        {Step::kAnnounced, ssh, std::nullopt}, {Step::kDescribed, ssh, std::nullopt},
        {Step::kRemoved, ssh, std::nullopt}, {Step::kRemoved, console, logoff}}},
      {"the greeter comes and goes",
       {{Step::kAnnounced, greeter, std::nullopt}, {Step::kDescribed, greeter, std::nullopt},
        {Step::kRemoved, greeter, std::nullopt}}},
      {"a session present at start is no logon, but its end is a logoff",
       {{Step::kListed, console, std::nullopt}, {Step::kDescribed, console, std::nullopt},
        {Step::kRemoved, console, logoff}}},
      {"a session that ends before its properties come never counts",
       {{Step::kAnnounced, console, std::nullopt}, {Step::kRemoved, console, std::nullopt},
        {Step::kDescribed, console, std::nullopt}}},
      {"a session whose properties cannot be read never counts",
       {{Step::kAnnounced, console, std::nullopt}, {Step::kUndescribed, console, std::nullopt},
        {Step::kDescribed, console, std::nullopt}, {Step::kRemoved, console, std::nullopt}}},
      {"new and listed at once is one logon",
       {{Step::kAnnounced, console, std::nullopt}, {Step::kListed, console, std::nullopt},
        {Step::kDescribed, console, logon}, {Step::kDescribed, console, std::nullopt}}},
      {"a new owner of logind's name starts afresh",
       {{Step::kListed, console, std::nullopt}, {Step::kDescribed, console, std::nullopt},
        {Step::kClear, {}, std::nullopt}, {Step::kRemoved, console, std::nullopt}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own object, because the rows reuse the ids "2", "7" and "c1" and state
    // left by one would change the next.
    SeatSessions sessions;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = row.steps[i];
      // Stays empty for the kinds whose call returns no event, so the comparison below holds for
      // them only if the row wants nothing.
      std::optional<SessionEventType> got;
      switch (step.kind) {
        case Step::kAnnounced: sessions.announced(step.session.id); break;
        case Step::kListed: sessions.listed(step.session.id); break;
        case Step::kDescribed: got = sessions.described(step.session); break;
        case Step::kUndescribed: sessions.undescribed(step.session.id); break;
        case Step::kRemoved: got = sessions.removed(step.session.id); break;
        case Step::kClear: sessions.clear(); break;
      }
      EXPECT_EQ(got, step.want);
    }
  }
}

// Searches the PATH directories in order and returns the first match the test may execute, or
// nullopt. The fallback list applies only when PATH is unset, not when it is set but empty.
std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) the passes cover 0 to 8 and 9 to 13, then `start` becomes
  // 14 and the loop ends. The step past the separator is what guarantees progress.
  while (start <= dirs.size()) {
    // The last directory has no colon after it; min turns the npos that find returns there into
    // the end of the string.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // `end > start` skips empty entries, which would otherwise make the candidate "/" plus the
    // name, a file in the root directory.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A dbus-daemon of the test's own, killed and reaped at the end.
class PrivateBus {
 public:
  ~PrivateBus() {
    // The guard matters because kill with -1 would signal every process the test is allowed to
    // signal. Killing comes before waitpid, which would otherwise block on a running daemon, and
    // both happen before `dir_`, which holds the socket, is destroyed.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the daemon and returns the address it prints once it listens.
  common::Result<std::string> start(const std::string& daemon) {
    int fds[2];
    // Both ends start as close-on-exec and only the write end has the flag cleared, so the daemon
    // inherits the end it writes to and not the read end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
    ::fcntl(fds[1], F_SETFD, 0);  // the daemon writes its address here
    // A descriptor keeps its number across exec, so the number valid here is also valid in the
    // daemon.
    const std::string printArg = "--print-address=" + std::to_string(fds[1]);
    const std::string addressArg = "--address=unix:path=" + dir_.path() + "/bus";
    // posix_spawn wants non-const pointers, hence the casts. The strings they point into must live
    // until the call returns, and the null entry ends the list. --nofork keeps the daemon in the
    // spawned process, so `pid_` is the process the destructor must kill.
    std::vector<char*> argv = {const_cast<char*>(daemon.c_str()), const_cast<char*>("--session"),
                               const_cast<char*>("--nofork"), const_cast<char*>(printArg.c_str()),
                               const_cast<char*>(addressArg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is silenced; stderr is inherited, so the daemon's complaints still show up in
    // the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns its error number instead of setting errno, so `r` itself goes into the
    // failure below.
    const int r = ::posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // By now this process has closed its copy of the write end. That lets readLine see end of file
    // if the daemon exits without printing; with the copy open it would wait for the full limit.
    if (r != 0) {
      // After a failed spawn the content of `pid_` is unspecified, so it is reset to keep the
      // destructor from signalling an unrelated process.
      pid_ = -1;
      ::close(fds[0]);
      return common::failErrno("posix_spawn dbus-daemon", r);
    }
    std::string address = readLine(fds[0]);
    ::close(fds[0]);
    // The daemon may still be running here; `pid_` stays set so that the destructor ends it.
    if (address.empty()) return common::fail("dbus-daemon printed no address");
    return address;
  }

 private:
  // Returns the first line without its newline, or "" on a timeout, an error or end of file before
  // the newline. A partial line is dropped, since a truncated address would be useless.
  static std::string readLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (line.find('\n') == std::string::npos) {
      // Recomputed on every pass against one deadline, so output that arrives in small pieces
      // cannot stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return "";
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  TempDir dir_{"session_watcher_test"};
  // -1 means there is no child to kill.
  pid_t pid_ = -1;
};

// Flushing before closing sends messages still queued in the connection. unique_ptr does not call
// the closer for a null pointer.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// Returns null on any failure. The raw pointer gets its owner before it is configured, so the
// early return below also releases it.
BusPtr connectTo(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  // Marking the connection as a bus client makes sd-bus register with the daemon and obtain a
  // unique name. Without it the socket would be treated as a direct link to one peer, and names
  // and broadcasts would not work.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

// A bus peer that speaks as logind when it owns the name, and as any other
// local program when it does not. Used from the test's thread only.
class FakeLogind {
 public:
  explicit FakeLogind(BusPtr bus) : bus_(std::move(bus)) {
    // The null slot argument ties the registration to the life of the bus connection, so nothing
    // has to be released by hand. `this` becomes the callbacks' userdata.
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                             kSeatVtable, this);
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             kManagerVtable, this);
  }
  // Session slots are dropped while the Session objects they refer to still exist; the map is
  // destroyed only after this body has run.
  ~FakeLogind() {
    for (auto& [id, session] : sessions_) sd_bus_slot_unref(session.slot);
  }
  // Copying is forbidden because the registered tables hold this object's address. The class
  // therefore cannot move either, and newPeer hands it out by pointer.
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // A session logind knows, with the properties the watcher reads; listed
  // by ListSessions and readable until it is removed.
  void addSession(const std::string& id, const std::string& seat, bool remote, const std::string& sessionClass) {
    // The address of this entry becomes the callbacks' userdata, which works because std::map
    // never relocates its elements when others are added or erased. The id must not be in use
    // already, as the assignment below overwrites the stored slot.
    Session& session = sessions_[id];
    session = Session{id, seat, remote, sessionClass, this, nullptr};
    sd_bus_add_object_vtable(bus_.get(), &session.slot, sessionPath(id).c_str(), "org.freedesktop.login1.Session",
                             kSessionVtable, &session);
  }
  // An unknown id is ignored. The slot goes before the map entry, because the registration points
  // at the Session that erase frees. No signal is sent; a test emits SessionRemoved itself.
  void removeSession(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    sd_bus_slot_unref(it->second.slot);
    sessions_.erase(it);
  }
  // The id goes in unescaped, so it must consist of letters, digits and underscores to form a
  // valid object path, as "c2" and "7" do.
  static std::string sessionPath(const std::string& id) { return "/org/freedesktop/login1/session/" + id; }
  // Counts reads of Class alone, so reading all properties of one session adds one, not four.
  int sessionReads() const { return session_reads_; }

  // With flags 0 the request neither queues nor replaces an owner; it fails while another peer
  // holds the name. One peer must release it before the next can claim it.
  bool claimName() { return sd_bus_request_name(bus_.get(), "org.freedesktop.login1", 0) >= 0; }
  bool releaseName() { return sd_bus_release_name(bus_.get(), "org.freedesktop.login1") >= 0; }
  std::string uniqueName() {
    const char* name = nullptr;
    sd_bus_get_unique_name(bus_.get(), &name);
    return name != nullptr ? name : "";
  }

  // Sends a signal to everyone (empty destination) or to one peer only.
  template <class... Args>
  bool emit(const std::string& destination, const char* path, const char* interface, const char* member,
            const char* types, Args... args) {
    sd_bus_message* m = nullptr;
    // Each step runs only if the ones before it succeeded, and the final unref runs in every case,
    // accepting null when no message was created.
    int r = sd_bus_message_new_signal(bus_.get(), &m, path, interface, member);
    if (r >= 0 && !destination.empty()) r = sd_bus_message_set_destination(m, destination.c_str());
    // The arguments follow sd-bus's varargs rules: an array is preceded by its entry count and a
    // variant by its type. For "sa{sv}as" the values kSeatIface, 1, "ActiveSession", "(so)", "",
    // "/", 0 give the interface, one changed property holding the pair ("", "/"), and no
    // invalidated names.
    if (r >= 0) r = sd_bus_message_append(m, types, args...);
    if (r >= 0) r = sd_bus_send(bus_.get(), m, nullptr);
    sd_bus_message_unref(m);
    return r >= 0;
  }

  // A round trip to the bus daemon: once it returns, the daemon has routed
  // everything this peer sent before it.
  bool sync() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The daemon handles one connection's messages in order, so its reply proves the earlier ones
    // were handled. Calls arriving from the watcher during the wait are queued, not answered;
    // serveUntil takes them up later.
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetId", &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
  }

  // Unique names of every peer on the bus.
  std::vector<std::string> peers() {
    std::vector<std::string> names;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") >= 0) {
      const char* name = nullptr;
      while (sd_bus_message_read(reply, "s", &name) > 0) {
        // ListNames also returns well-known names; unique ones start with a colon, so this keeps
        // one entry per connection. `name` points into the reply, so it is copied before the unref
        // below.
        if (name[0] == ':') names.emplace_back(name);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return names;
  }

  // Changes only what later reads of the property return. Telling the watcher about the change is
  // a separate emit.
  void setActiveSession(std::string id, std::string path) {
    active_id_ = std::move(id);
    active_path_ = std::move(path);
  }

  // Answers calls until `count` reads of ActiveSession have been served.
  bool serveActiveSessionReads(int count) {
    // The counter runs from construction, so `count` is a total and not a number of further reads.
    return serveUntil([&] { return reads_served_ >= count; });
  }

  // Answers calls until `done` holds; `wake`, when given, is a descriptor
  // that becomes readable when something outside the bus may have made it so.
  bool serveUntil(const std::function<bool()>& done, int wake = -1) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      // Handles at most one queued item per call; a positive result means there may be more.
      // `done` is tested after every call, so a condition that already holds returns without
      // sleeping.
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return false;
      if (done()) return true;
      // Messages sd-bus has already read from the socket no longer make it readable, so the queue
      // must be emptied before polling or the loop could sleep on work it already has.
      if (r > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The events are asked for on every pass because they change: sd-bus wants to know about
      // writability only while it has output waiting.
      pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
                       {wake, POLLIN, 0}};
      // Without a wake descriptor only the first entry is polled. A timeout and EINTR both lead to
      // another pass, so `done` gets a last check before the expired deadline ends the loop.
      if (::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
  }

 private:
  static int getActiveSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    ++self->reads_served_;
    return sd_bus_message_append(reply, "(so)", self->active_id_.c_str(), self->active_path_.c_str());
  }

  struct Session {
    std::string id;
    std::string seat;
    bool remote = false;
    std::string session_class;
    // Session callbacks get the Session as userdata; this pointer is their way back to the shared
    // read counter.
    FakeLogind* owner = nullptr;
    // Owned reference that keeps the session's object on the bus; dropping it withdraws the
    // object.
    sd_bus_slot* slot = nullptr;
  };

  // Builds its reply by hand because the number of entries varies. An error skips the remaining
  // steps and is returned, which sd-bus turns into an error reply.
  static int listSessions(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(susso)");
    for (const auto& [id, session] : self->sessions_) {
      if (r >= 0) {
        r = sd_bus_message_append(reply, "(susso)", id.c_str(), 1000u, "alice", session.seat.c_str(),
                                  sessionPath(id).c_str());
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // A null bus makes sd-bus send through the connection the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int getSeat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    const auto* session = static_cast<Session*>(userdata);
    // A session without a seat reports ("", "/"): the path part must be a valid object path, which
    // an empty string is not.
    const std::string path = session->seat.empty() ? "/" : "/org/freedesktop/login1/seat/" + session->seat;
    return sd_bus_message_append(reply, "(so)", session->seat.c_str(), path.c_str());
  }
  static int getRemote(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    // sd-bus takes a boolean as an int in its varargs, hence the explicit 1 or 0.
    return sd_bus_message_append(reply, "b", static_cast<Session*>(userdata)->remote ? 1 : 0);
  }
  static int getClass(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    const auto* session = static_cast<Session*>(userdata);
    ++session->owner->session_reads_;
    return sd_bus_message_append(reply, "s", session->session_class.c_str());
  }
  static int getName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "alice");
  }

  // sd-bus keeps a pointer to the table instead of copying it, so the table needs static storage.
  // The invalidation flag only declares how changes are announced; the signals themselves are
  // built by emit.
  static constexpr sd_bus_vtable kSeatVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ActiveSession", "(so)", getActiveSession, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ListSessions", "", "a(susso)", listSessions, 0),
      SD_BUS_VTABLE_END,
  };
  // Offset 0 passes the getters the registered Session pointer unchanged.
  static constexpr sd_bus_vtable kSessionVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Name", "s", getName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Seat", "(so)", getSeat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Remote", "b", getRemote, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Class", "s", getClass, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END,
  };

  // Declared first and so destroyed last, after the sessions registered on it.
  BusPtr bus_;
  std::map<std::string, Session> sessions_;
  int session_reads_ = 0;
  std::string active_id_;
  std::string active_path_ = "/";
  int reads_served_ = 0;
};

// Collects events from the watcher, which may call the sink on another thread. The mutex guards
// the list, the condition variable serves waitFor, and the eventfd serves poll loops. The sink
// keeps a pointer to the recorder, so the recorder must outlive the watcher; tests declare it
// first.
class EventRecorder {
 public:
  EventRecorder() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventRecorder() { ::close(wake_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  SessionWatcher::Sink sink() {
    return [this](SessionEventType event) {
      // The event is stored before either wake-up, so a reader that is woken finds it in the list.
      std::scoped_lock lock(mutex_);
      events_.push_back(event);
      arrived_.notify_all();
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    };
  }
  std::size_t count() {
    std::scoped_lock lock(mutex_);
    return events_.size();
  }
  // Readable once an event has arrived since the last drain.
  int wakeFd() const { return wake_; }

  // What arrived once there are `count` events, or when the wait limit passes.
  std::vector<SessionEventType> waitFor(std::size_t count) {
    // Returns a copy of the whole list, even if it is longer than `count`. After a timeout the
    // list is shorter, so the caller's comparison fails and prints what did arrive.
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kWaitLimit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  int wake_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SessionEventType> events_;
};

// Lets logind answer the watcher's questions until `count` events arrived.
bool serveUntilEvents(FakeLogind& logind, EventRecorder& recorder, std::size_t count) {
  // An event arrives outside the fake's own connection. Without the recorder's descriptor, poll
  // could sleep to the limit although the wanted event was already there.
  return logind.serveUntil([&] { return recorder.count() >= count; }, recorder.wakeFd());
}

constexpr const char* kManager = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionC2 = "/org/freedesktop/login1/session/c2";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kSeat0 = "/org/freedesktop/login1/seat/seat0";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kSeatIface = "org.freedesktop.login1.Seat";

class SessionWatcherBusTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
  // `address_`.
  void SetUp() override {
    const auto daemon = findProgram("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed (package dbus); skipping the bus test";
    auto address = bus_.start(*daemon);
    ASSERT_TRUE(address.has_value()) << address.error().message();
    address_ = *address;
    // libsystemd reads this variable when it opens the system bus. It must be set before
    // SessionWatcher::start, or the watcher would go to the machine's real bus.
    env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
  }

  std::unique_ptr<FakeLogind> newPeer() {
    BusPtr bus = connectTo(address_);
    return bus ? std::make_unique<FakeLogind>(std::move(bus)) : nullptr;
  }

  // The watcher's unique name: the one peer that is not one of ours.
  static std::string watcherName(FakeLogind& observer, const std::vector<FakeLogind*>& ours) {
    // Works only while the watcher is the sole stranger: with peers :1.0, :1.1 and :1.2, of which
    // the first two are ours, the result is :1.2. None or several strangers give "", which the
    // callers assert against.
    std::vector<std::string> others;
    for (const std::string& name : observer.peers()) {
      bool mine = false;
      for (FakeLogind* peer : ours) mine = mine || peer->uniqueName() == name;
      if (!mine) others.push_back(name);
    }
    return others.size() == 1 ? others.front() : "";
  }

  // Every kind of signal the watcher acts on, sent by a peer that is not logind.
  static void sendFakes(FakeLogind& peer, const std::string& destination) {
    // With an empty destination these are broadcasts, which reach the watcher only through its
    // match rules. Addressed to its unique name they arrive regardless of those rules, so the
    // watcher has to check the sender itself.
    EXPECT_TRUE(peer.emit(destination, kManager, kManagerIface, "PrepareForSleep", "b", 1));
    EXPECT_TRUE(peer.emit(destination, kManager, kManagerIface, "SessionNew", "so", "c2", kSessionC2));
    EXPECT_TRUE(peer.emit(destination, kManager, kManagerIface, "SessionRemoved", "so", "c2", kSessionC2));
    EXPECT_TRUE(peer.emit(destination, kSessionC2, kSessionIface, "Lock", ""));
    EXPECT_TRUE(peer.emit(destination, kSeat0, kProps, "PropertiesChanged", "sa{sv}as", kSeatIface, 1,
                          "ActiveSession", "(so)", "", "/", 0));
  }

  // The watcher and the peers are locals of the test body and are gone before these members, so
  // the daemon outlives its clients.
  PrivateBus bus_;
  std::string address_;
  std::optional<EnvScope> env_;
};

// The recorded list must equal the expected one exactly, so a fake that counted would shift it.
// The second stop at the end exercises a call on a watcher that has already stopped.
TEST_F(SessionWatcherBusTest, DeliversLogindSignalsInOrderAndIgnoresOtherSenders) {
  auto logind = newPeer();
  auto other = newPeer();
  ASSERT_TRUE(logind && other);
  ASSERT_TRUE(logind->claimName());

  EventRecorder recorder;
  // The fake answers only from this thread, which is busy inside start. The call must therefore
  // return without waiting for a reply from logind.
  auto watcher = SessionWatcher::start(recorder.sink());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();
  const std::string watcherBusName = watcherName(*other, {logind.get(), other.get()});
  ASSERT_FALSE(watcherBusName.empty());

  // Both broadcasts and signals addressed to the watcher, routed before any of logind's.
  sendFakes(*other, "");
  sendFakes(*other, watcherBusName);
  // Messages from different connections have no fixed order among themselves; this round trip puts
  // all the fakes ahead of what logind sends next.
  ASSERT_TRUE(other->sync());

  ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "PrepareForSleep", "b", 1));
  ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "PrepareForSleep", "b", 0));
  // A login at the console: the watcher asks logind about it first.
  logind->addSession("c2", "seat0", false, "user");
  ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "SessionNew", "so", "c2", kSessionC2));
  // The three events are suspend, resume and logon. Waiting here is necessary: removing the
  // session before its properties were read would give neither a logon nor a logoff.
  ASSERT_TRUE(serveUntilEvents(*logind, recorder, 3));
  logind->removeSession("c2");
  ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "SessionRemoved", "so", "c2", kSessionC2));
  ASSERT_TRUE(logind->emit("", kSessionC2, kSessionIface, "Lock", ""));
  ASSERT_TRUE(logind->emit("", kSessionC2, kSessionIface, "Unlock", ""));
  ASSERT_TRUE(logind->emit("", kSeat0, kProps, "PropertiesChanged", "sa{sv}as", kSeatIface, 1, "ActiveSession",
                           "(so)", "c2", kSessionC2, 0));
  // A change of some other seat property has no entry in the expected list.
  ASSERT_TRUE(logind->emit("", kSeat0, kProps, "PropertiesChanged", "sa{sv}as", kSeatIface, 1, "CanGraphical", "b",
                           1, 0));
  ASSERT_TRUE(logind->emit("", kSeat0, kProps, "PropertiesChanged", "sa{sv}as", kSeatIface, 1, "ActiveSession",
                           "(so)", "", "/", 0));
  // Only invalidated: the watcher must read the new value back.
  logind->setActiveSession("c3", "/org/freedesktop/login1/session/c3");
  // Zero changed properties and one invalidated name: the signal carries no value. The read
  // returns "c3", which is not empty, so it yields the last console connect.
  ASSERT_TRUE(logind->emit("", kSeat0, kProps, "PropertiesChanged", "sa{sv}as", kSeatIface, 0, 1, "ActiveSession"));
  ASSERT_TRUE(logind->serveActiveSessionReads(1));

  const std::vector<SessionEventType> want = {
      SessionEventType::machineSuspend,        SessionEventType::machineResume,
      SessionEventType::sessionLogon,          SessionEventType::sessionLogoff,
      SessionEventType::sessionLock,           SessionEventType::sessionUnlock,
      SessionEventType::sessionConsoleConnect, SessionEventType::sessionConsoleDisconnect,
      SessionEventType::sessionConsoleConnect,
  };
  EXPECT_EQ(recorder.waitFor(want.size()), want);

  (*watcher)->stop();
  (*watcher)->stop();
}

// The same peer is ignored, then believed, then ignored again, as it gains and loses the name.
// Trust must follow the current owner rather than the connection first seen.
TEST_F(SessionWatcherBusTest, TrustsOnlyWhoeverOwnsTheLogindNameNow) {
  auto first = newPeer();
  auto second = newPeer();
  ASSERT_TRUE(first && second);

  EventRecorder recorder;
  // Starting must succeed although nobody owns logind's name yet.
  auto watcher = SessionWatcher::start(recorder.sink());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();
  const std::string watcherBusName = watcherName(*first, {first.get(), second.get()});
  ASSERT_FALSE(watcherBusName.empty());

  // Before anyone owns the name nothing counts; then logind appears late.
  sendFakes(*first, watcherBusName);
  ASSERT_TRUE(first->sync());
  ASSERT_TRUE(first->claimName());
  first->addSession("c2", "seat0", false, "user");
  // Nothing has been served since the name was claimed, so a ListSessions answered below already
  // contains "c2". The session can thus be both listed and announced, and must still give one
  // logon.
  ASSERT_TRUE(first->emit("", kManager, kManagerIface, "SessionNew", "so", "c2", kSessionC2));
  ASSERT_TRUE(serveUntilEvents(*first, recorder, 1));
  EXPECT_EQ(recorder.waitFor(1), std::vector<SessionEventType>{SessionEventType::sessionLogon});

  // Once it gives the name up it is just another program.
  ASSERT_TRUE(first->releaseName());
  sendFakes(*first, "");
  sendFakes(*first, watcherBusName);
  // Routes the former owner's signals before the second peer, on its own connection, takes the
  // name.
  ASSERT_TRUE(first->sync());

  // The new owner's sessions are learnt afresh, so its SessionRemoved counts.
  second->addSession("c2", "seat0", false, "user");
  ASSERT_TRUE(second->claimName());
  // The removal may follow only once the watcher has asked about "c2"; a session that ends
  // undescribed never counts. Being listed, it gives no logon here.
  ASSERT_TRUE(second->serveUntil([&] { return second->sessionReads() >= 1; }));
  second->removeSession("c2");
  ASSERT_TRUE(second->emit("", kManager, kManagerIface, "SessionRemoved", "so", "c2", kSessionC2));
  // The logon comes from the first owner and the logoff from the second. Losing the first owner
  // gives no logoff for its session.
  const std::vector<SessionEventType> want = {SessionEventType::sessionLogon, SessionEventType::sessionLogoff};
  EXPECT_EQ(recorder.waitFor(want.size()), want);
}

// An SSH login and logout, the greeter, and a console login beside the
// console session that was there before the watch began: only the console
// sessions count, the one present at start by its logoff alone.
TEST_F(SessionWatcherBusTest, OnlySeatSessionsCountAsLogonAndLogoff) {
  auto logind = newPeer();
  ASSERT_TRUE(logind);
  ASSERT_TRUE(logind->claimName());
  logind->addSession("2", "seat0", false, "user");
  logind->addSession("7", "", true, "user");

  EventRecorder recorder;
  auto watcher = SessionWatcher::start(recorder.sink());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();
  // Waits until both sessions present at start, "2" and "7", have been read, so that they are
  // known as old before new ones are announced.
  ASSERT_TRUE(logind->serveUntil([&] { return logind->sessionReads() >= 2; }));

  struct NewSession {
    const char* id;
    const char* seat;
    bool remote;
    const char* session_class;
  };
  const NewSession arrivals[] = {
      {"8", "", true, "user"}, {"c1", "seat0", false, "greeter"}, {"3", "seat0", false, "user"}};
  for (const auto& arrival : arrivals) {
    logind->addSession(arrival.id, arrival.seat, arrival.remote, arrival.session_class);
    const std::string path = FakeLogind::sessionPath(arrival.id);
    ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "SessionNew", "so", arrival.id, path.c_str()));
  }
  // Five reads are the two from the start plus three arrivals. The reads cover "8" and "c1", which
  // give no event to wait for; the event shows that the answer about "3" has been processed too.
  ASSERT_TRUE(logind->serveUntil([&] { return logind->sessionReads() >= 5 && recorder.count() >= 1; },
                                 recorder.wakeFd()));
  // The bus is not served from here on, so each logoff must be decided from what the watcher
  // remembered, not by asking logind about a session that has gone.
  for (const char* id : {"7", "8", "c1", "2", "3"}) {
    logind->removeSession(id);
    const std::string path = FakeLogind::sessionPath(id);
    ASSERT_TRUE(logind->emit("", kManager, kManagerIface, "SessionRemoved", "so", id, path.c_str()));
  }

  // The logon belongs to "3"; the logoffs belong to "2" and then "3", in the order of removal.
  const std::vector<SessionEventType> want = {SessionEventType::sessionLogon, SessionEventType::sessionLogoff,
                                              SessionEventType::sessionLogoff};
  EXPECT_EQ(recorder.waitFor(want.size()), want);
}

// Needs no daemon, so it uses no fixture and also runs where dbus-daemon is not installed.
TEST(SessionWatcherStartTest, FailsCleanlyWhenTheSystemBusSocketIsMissing) {
  TempDir dir("session_watcher_test");
  ASSERT_FALSE(dir.path().empty());
  EnvScope env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-such-bus");
  bool called = false;
  auto watcher = SessionWatcher::start([&](SessionEventType) { called = true; });
  ASSERT_FALSE(watcher.has_value());
  // The error must still be recognisable as "not found" after the context is put in front of its
  // message, so that callers can tell a missing bus from other failures.
  EXPECT_TRUE(common::isNotFound(watcher.error())) << watcher.error().message();
  EXPECT_TRUE(watcher.error().message().starts_with("session: connect to the system bus: "))
      << watcher.error().message();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace wardend::run_wrapper
