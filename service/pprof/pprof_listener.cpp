#include "service/pprof/pprof_listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "common/format.h"
#include "common/stop_signal.h"
#include "service/pprof/profiles.h"

namespace wardend::pprof {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int kWorkers = 4;
constexpr int kDefaultProfileSeconds = 30;
constexpr int kMaxProfileSeconds = 60;
constexpr const char* kText = "text/plain; charset=utf-8";

constexpr const char* kIndex = R"(<html>
<head><title>/debug/pprof/</title></head>
<body>
/debug/pprof/<br>
<br>
Profiles:<br>
<table>
<tr><td><a href="goroutine?debug=2">goroutine</a></td><td>all threads: id, name, state, kernel wait channel and stack, and the serving thread's own stack (?debug=2); one line per thread without it</td></tr>
<tr><td><a href="heap">heap</a></td><td>heap statistics: allocator totals, process memory, and the allocator's heap sample when it has one</td></tr>
<tr><td><a href="profile?seconds=30">profile</a></td><td>CPU profile in the gperftools format for ?seconds=N (1 to 60, default 30); one at a time</td></tr>
</table>
</body>
</html>
)";

// A browser sends the name it resolved in Host, so a page whose name was
// rebound to 127.0.0.1 still names its own host and is refused here.
bool loopbackHost(const httplib::Request& req, int port) {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  const std::string suffix = common::sprintf(":%d", port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = std::string_view(host).substr(0, host.size() - suffix.size());
  constexpr std::string_view kLocalhost = "localhost";
  const bool localhost = std::ranges::equal(name, kLocalhost, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return localhost || name == "127.0.0.1" || name == "[::1]";
}

std::optional<int> parseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

struct PprofListener::Impl {
  explicit Impl(int requested) : requested_port(requested) {}

  void routes();
  void profile(const httplib::Request& req, httplib::Response& res);
  void stopServerLocked();

  const int requested_port;
  httplib::Server server;
  common::StopSignal stopping;

  mutable std::mutex mutex;
  int port = 0;
  bool listening = false;  // serve() has entered the server's accept loop
  bool server_stopped = false;
};

void PprofListener::Impl::stopServerLocked() {
  if (server_stopped) return;
  server_stopped = true;
  server.stop();
}

void PprofListener::Impl::routes() {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    int bound = 0;
    {
      std::scoped_lock lock(mutex);
      bound = port;
    }
    if (loopbackHost(req, bound)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 421;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/debug/pprof",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect(std::string(kBasePath)); });
  server.Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kIndex, "text/html; charset=utf-8");
  });
  server.Get("/debug/pprof/goroutine", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(threadReport(req.get_param_value("debug") == "2"), kText);
  });
  server.Get("/debug/pprof/heap",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(heapReport(), kText); });
  server.Get("/debug/pprof/profile",
             [this](const httplib::Request& req, httplib::Response& res) { profile(req, res); });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) res.set_content("404 page not found\n", kText);
  });
}

void PprofListener::Impl::profile(const httplib::Request& req, httplib::Response& res) {
  int seconds = kDefaultProfileSeconds;
  if (req.has_param("seconds")) {
    const std::optional<int> parsed = parseInt(req.get_param_value("seconds"));
    if (!parsed || *parsed < 1 || *parsed > kMaxProfileSeconds) {
      res.status = 400;
      res.set_content(common::sprintf("seconds must be a whole number from 1 to %d\n", kMaxProfileSeconds), kText);
      return;
    }
    seconds = *parsed;
  }
  auto bytes = cpuProfile(std::chrono::seconds(seconds), stopping);
  if (!bytes) {
    const common::Error& err = bytes.error();
    res.status = err.is(common::ErrorKind::kExists) ? 409 : err.is(common::ErrorKind::kUnsupported) ? 501 : 500;
    res.set_content(err.message() + "\n", kText);
    return;
  }
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(std::move(*bytes), "application/octet-stream");
}

PprofListener::PprofListener(int port) : impl_(std::make_unique<Impl>(port)) {
  Impl& impl = *impl_;
  impl.routes();
  // One request per connection: nothing, such as a refused request's body,
  // is ever read after the first request as another one.
  impl.server.set_keep_alive_max_count(1);
  // SO_REUSEADDR only: the server's default SO_REUSEPORT would let a second
  // process share the port silently.
  impl.server.set_socket_options([](int sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The server calls this once it is running and before it accepts; a stop()
  // that came earlier can only take effect from here.
  impl.server.new_task_queue = [&impl] {
    std::scoped_lock lock(impl.mutex);
    impl.listening = true;
    if (impl.stopping.raised()) impl.stopServerLocked();
    return new httplib::ThreadPool(kWorkers);
  };
}

PprofListener::~PprofListener() {
  stop();
  bool never_served = false;
  {
    std::scoped_lock lock(impl_->mutex);
    never_served = impl_->port != 0 && !impl_->listening;
  }
  // The server closes a bound socket only from its accept loop, which stops
  // at once now that the stop is raised.
  if (never_served) (void)impl_->server.listen_after_bind();
}

common::Status PprofListener::start() {
  std::scoped_lock lock(impl_->mutex);
  if (impl_->port != 0) return common::fail("pprof: listener already started", common::ErrorKind::kInvalid);
  errno = 0;
  int bound = -1;
  if (impl_->requested_port == 0) {
    bound = impl_->server.bind_to_any_port(kHost);
  } else if (impl_->server.bind_to_port(kHost, impl_->requested_port)) {
    bound = impl_->requested_port;
  }
  if (bound <= 0) {
    const std::string context = common::sprintf("pprof: listen on %s:%d", kHost, impl_->requested_port);
    if (errno != 0) return common::failErrno(context, errno);
    return common::fail(context + ": bind failed");
  }
  impl_->port = bound;
  return common::ok();
}

int PprofListener::port() const {
  std::scoped_lock lock(impl_->mutex);
  return impl_->port;
}

common::Status PprofListener::serve() {
  if (port() == 0) return common::fail("pprof: serve before start", common::ErrorKind::kInvalid);
  // Entered even after a stop: only the server's own loop closes the bound socket.
  const bool clean = impl_->server.listen_after_bind();
  if (!clean && !impl_->stopping.raised()) {
    return common::fail(common::sprintf("pprof: accepting on %s:%d failed", kHost, port()));
  }
  return common::ok();
}

void PprofListener::stop() {
  // Raised first: it ends a running CPU profile, which the server waits for.
  impl_->stopping.raise();
  std::scoped_lock lock(impl_->mutex);
  if (impl_->listening) impl_->stopServerLocked();
}

}  // namespace wardend::pprof
