// Same as: systemd starting wardend.service (Type=notify) and `systemctl stop`
// delivering SIGTERM; in a console, Ctrl-C (SIGINT) stops it the same way.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include "common/task.h"
#include "common/unique_fd_linux.h"
#include "service/core/core_server.h"
#include "service/file_storage/storage.h"
#include "service/ipc/pipe.h"
#include "service/logging/logging.h"
#include "service/run_wrapper/control_loop.h"
#include "service/run_wrapper/run_wrapper.h"
#include "service/run_wrapper/session_watcher.h"

namespace wardend::run_wrapper {

namespace {

// Stop signals arrive on a signalfd and server events on an eventfd, so the
// control loop waits on both at once without polling.
class LinuxControlEvents : public ControlEvents {
 public:
  LinuxControlEvents() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    // Blocked before any other thread starts, so every thread inherits it
    // and the signals are only ever read here.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    signal_fd_.reset(signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK));
    event_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  }

  common::Status check() const {
    if (signal_fd_.get() < 0 || event_fd_.get() < 0) return common::failErrno("run_wrapper: control events", errno);
    return common::ok();
  }

  void post(ControlEvent event) {
    {
      std::scoped_lock lock(mutex_);
      queue_.push_back(std::move(event));
    }
    const std::uint64_t one = 1;
    (void)!::write(event_fd_.get(), &one, sizeof one);
  }

  std::optional<ControlEvent> next(std::chrono::milliseconds timeout) override {
    const auto deadline = timeout == std::chrono::milliseconds::max()
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto queued = pop()) return queued;
      int waitMs = -1;
      if (deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        waitMs = static_cast<int>(std::min<long long>(left.count(), 1LL << 30));
      }
      pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {event_fd_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, waitMs);
      if (ready < 0 && errno != EINTR) return ControlEvent{ControlEvent::Kind::kSourceClosed};
      if (ready <= 0) continue;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signal_fd_.get(), &info, sizeof info) == sizeof info) {
          logging::Infof("run_wrapper: received signal %d; stopping", static_cast<int>(info.ssi_signo));
          return ControlEvent{ControlEvent::Kind::kStop};
        }
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(event_fd_.get(), &count, sizeof count);
      }
    }
  }

 private:
  std::optional<ControlEvent> pop() {
    std::scoped_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    ControlEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
  }

  sigset_t signals_{};
  common::UniqueFd signal_fd_;
  common::UniqueFd event_fd_;
  std::mutex mutex_;
  std::deque<ControlEvent> queue_;
};

class ConsoleServiceManager : public ServiceManager {
 public:
  void reportStartPending(int, int) override {}
  void reportRunning() override {}
  void reportStopPending() override {}
};

// The process's one server, set by the server task once it is built and
// read by the control loop. A stop that comes before the server exists is
// remembered, so a server built afterwards stops at once.
class ServerSlot {
 public:
  void publish(std::shared_ptr<core::CoreServer> server) {
    bool stopNow = false;
    {
      std::scoped_lock lock(mutex_);
      server_ = server;
      stopNow = stop_requested_;
    }
    if (stopNow) server->Stop();
  }
  void stop() {
    std::shared_ptr<core::CoreServer> server;
    {
      std::scoped_lock lock(mutex_);
      stop_requested_ = true;
      server = server_;
    }
    if (server) server->Stop();
  }
  void sessionEvent(core::SessionEventType event) {
    std::shared_ptr<core::CoreServer> server;
    {
      std::scoped_lock lock(mutex_);
      server = server_;
    }
    if (server) server->enqueueSessionEvent(event);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<core::CoreServer> server_;
  bool stop_requested_ = false;
};

common::Status runServer(const std::string& logPath, ServerSlot& slot, LinuxControlEvents& events) {
  auto configPath = file_storage::GetConfigFileLocation();
  if (!configPath) return std::unexpected(configPath.error());
  auto listener = ipc::Listen(ipc::defaultPipePath());
  if (!listener) return std::unexpected(listener.error());
  std::shared_ptr<core::CoreServer> server =
      core::CoreServer::NewCoreServer(std::move(*listener), *configPath, logPath);
  slot.publish(server);
  events.post(ControlEvent{ControlEvent::Kind::kReady});
  return server->Run();
}

}  // namespace

common::Result<RunOutcome> Run(const std::string& logPath) {
  const bool asService = startedByServiceManager();
  std::unique_ptr<ServiceManager> manager;
  if (asService) {
    manager = makeSystemdServiceManager();
  } else {
    logging::Infof("running in console/debug mode");
    manager = std::make_unique<ConsoleServiceManager>();
  }

  LinuxControlEvents events;
  if (auto ok = events.check(); !ok) return std::unexpected(ok.error());
  ServerSlot slot;
  // Session and power events take the control loop's road, as the service
  // manager's controls would.
  auto watcher = SessionWatcher::start([&events](core::SessionEventType event) {
    ControlEvent control{ControlEvent::Kind::kSessionEvent};
    control.session_event = event;
    events.post(std::move(control));
  });
  if (!watcher) logging::Warningf("supervisor: running without session and power events: %v", watcher.error());

  const auto reportPanic = [](const std::string& report) {
    (void)logging::defaultLogger()->log(logging::Level::kError, report);
  };
  std::jthread serverTask([&] {
    common::setCurrentThreadName("CoreServer.Run");
    common::Status result = common::fail("server task ended by a failure");
    common::runGuarded("CoreServer.Run", [&] { result = runServer(logPath, slot, events); }, reportPanic);
    events.post(ControlEvent{ControlEvent::Kind::kServerEnded, std::move(result)});
  });

  const ControlOutcome outcome = executeControlLoop(
      *manager, events,
      ControlActions{[&] { slot.stop(); }, [&](core::SessionEventType event) { slot.sessionEvent(event); }});
  // The server's Run ends once its teardown has been sent and its clients let go.
  serverTask.join();
  if (outcome.error) return std::unexpected(*outcome.error);
  return RunOutcome{outcome.exit_code};
}

}  // namespace wardend::run_wrapper
