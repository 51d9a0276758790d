// The service pipe as an AF_UNIX SOCK_SEQPACKET socket.
// Same as: socat UNIX-LISTEN:/run/ai.korvane.supervisor,type=5,mode=0666,fork ...
// A blocked accept() waits in poll() on the socket and an eventfd that close() signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "common/format.h"
#include "common/unique_fd_linux.h"
#include "service/ipc/pipe.h"
#include "service/ipc/seqpacket_conn_linux.h"
#include "service/logging/logging.h"

namespace wardend::ipc {

namespace {

common::Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return common::fail(common::sprintf("pipe: socket path %q must have 1 to %d bytes", path, sizeof addr.sun_path - 1),
                        common::ErrorKind::kInvalid);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

common::Result<common::UniqueFd> newSocket(int flags) {
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0));
  if (fd.get() < 0) return common::failErrno("pipe: socket", errno);
  if (auto st = ensureSocketBuffers(fd.get()); !st) return common::fail(st.error());
  return fd;
}

// A socket file is stale when nobody listens on it any more; a live one
// belongs to another running service and is left alone.
common::Status removeStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return common::ok();
    return common::failErrno(common::sprintf("pipe: stat %q", path), errno);
  }
  if (!S_ISSOCK(st.st_mode)) {
    return common::fail(common::sprintf("pipe: refusing to replace %q: not a socket", path),
                        common::ErrorKind::kExists);
  }
  auto probe = newSocket(SOCK_NONBLOCK);
  if (!probe) return common::fail(probe.error());
  if (::connect(probe->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN) {
    return common::fail(common::sprintf("pipe: %q is in use by a running listener", path), common::ErrorKind::kExists);
  }
  if (errno != ECONNREFUSED) return common::failErrno(common::sprintf("pipe: probe %q", path), errno);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::failErrno(common::sprintf("pipe: remove stale socket %q", path), errno);
  }
  return common::ok();
}

// Failures of accept that last while the process is short of descriptors or
// memory; the pending peer stays queued, so retrying at once would spin.
bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

class SeqpacketListener final : public Listener {
 public:
  SeqpacketListener(common::UniqueFd fd, common::UniqueFd wake, std::string path, struct stat file, PeerPolicy policy,
                    ConnectionLimits limits, AcceptCall accept_call)
      : accept_call_(std::move(accept_call)),
        fd_(std::move(fd)),
        wake_fd_(std::move(wake)),
        path_(std::move(path)),
        file_dev_(file.st_dev),
        file_ino_(file.st_ino),
        policy_(std::move(policy)),
        quota_(std::make_shared<ConnectionQuota>(limits)) {}

  ~SeqpacketListener() override { close(); }

  common::Result<std::shared_ptr<Conn>> accept() override {
    {
      std::scoped_lock lock(mutex_);
      if (closed_) return closedError();
      ++users_;
    }
    struct Release {
      SeqpacketListener* listener;
      ~Release() { listener->release(); }
    } release{this};

    std::chrono::milliseconds pause{0};
    for (;;) {
      // While paused only a close() may wake us, at the end of the pause at the latest.
      pollfd fds[2] = {{.fd = wake_fd_.get(), .events = POLLIN, .revents = 0},
                       {.fd = fd_.get(), .events = POLLIN, .revents = 0}};
      const int ready = ::poll(fds, pause.count() > 0 ? 1 : 2, pause.count() > 0 ? static_cast<int>(pause.count()) : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return common::failErrno("pipe: accept: poll", errno);
      }
      if (fds[0].revents != 0) return closedError();
      common::UniqueFd conn(accept_call_ ? accept_call_(fd_.get(), SOCK_CLOEXEC)
                                         : ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
        if (!outOfResources(err)) return common::failErrno("pipe: accept", err);
        if (pause.count() == 0) {
          logging::Warningf("supervisor: pipe accept failed: %s; pausing new connections until it succeeds",
                            common::errnoText(err));
        }
        pause = std::clamp(pause * 2, kFirstAcceptPause, kLongestAcceptPause);
        continue;
      }
      if (pause.count() > 0) {
        logging::Infof("supervisor: pipe accept works again; taking new connections");
        pause = std::chrono::milliseconds(0);
      }
      auto uid = admitted(conn.get());
      if (!uid) continue;
      if (auto st = ensureSocketBuffers(conn.get()); !st) {
        quota_->release(*uid);
        return common::fail(st.error());
      }
      return std::make_shared<SeqpacketConn>(conn.release(), path_,
                                             [quota = quota_, user = *uid] { quota->release(user); });
    }
  }

  void close() override {
    std::scoped_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
    // Only our own socket file: a later listener may have replaced it.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == file_dev_ && st.st_ino == file_ino_) {
      ::unlink(path_.c_str());
    }
    if (users_ == 0) closeSocketLocked();
  }

  std::string address() const override { return path_; }

 private:
  static std::unexpected<common::Error> closedError() {
    return common::fail("pipe: accept: listener closed", common::ErrorKind::kClosed);
  }

  // The peer's user, counted in the quota, when the peer may stay.
  std::optional<std::uint32_t> admitted(int conn) const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      logging::Warningf("supervisor: rejected pipe client: SO_PEERCRED: %s", common::errnoText(errno));
      return std::nullopt;
    }
    // Counted before the session lookup, so a flood of peers costs no lookups.
    if (auto st = quota_->acquire(cred.uid); !st) {
      logging::Warningf("supervisor: rejected pipe client pid %d uid %d: %v", cred.pid, cred.uid, st.error());
      return std::nullopt;
    }
    if (auto st = admitPeer(policy_, cred.uid); !st) {
      quota_->release(cred.uid);
      logging::Warningf("supervisor: rejected pipe client pid %d uid %d: %v", cred.pid, cred.uid, st.error());
      return std::nullopt;
    }
    return cred.uid;
  }

  void release() {
    std::scoped_lock lock(mutex_);
    if (--users_ == 0 && closed_) closeSocketLocked();
  }

  // Closing the listening socket resets clients still waiting in its backlog.
  void closeSocketLocked() { fd_.reset(); }

  const AcceptCall accept_call_;
  std::mutex mutex_;
  common::UniqueFd fd_;
  bool closed_ = false;
  int users_ = 0;
  const common::UniqueFd wake_fd_;
  const std::string path_;
  const dev_t file_dev_;
  const ino_t file_ino_;
  const PeerPolicy policy_;
  // Shared with the connections, which may outlive the listener.
  const std::shared_ptr<ConnectionQuota> quota_;
};

}  // namespace

common::Result<std::unique_ptr<Listener>> Listen(const std::string& path, PeerPolicy policy, ConnectionLimits limits,
                                                 AcceptCall accept_call) {
  auto addr = socketAddress(path);
  if (!addr) return common::fail(addr.error());
  if (auto st = removeStaleSocket(path, *addr); !st) return common::fail(st.error());

  auto fd = newSocket(SOCK_NONBLOCK);
  if (!fd) return common::fail(fd.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return common::failErrno(common::sprintf("pipe: bind %q", path), errno);
  }
  // Who may connect is decided per peer at accept, so the file itself is open to all.
  struct stat file {};
  if (::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &file) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return common::failErrno(common::sprintf("pipe: chmod %q", path), err);
  }
  if (::listen(fd->get(), SOMAXCONN) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return common::failErrno(common::sprintf("pipe: listen on %q", path), err);
  }
  common::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return common::failErrno("pipe: eventfd", err);
  }
  return std::make_unique<SeqpacketListener>(std::move(*fd), std::move(wake), path, file, std::move(policy), limits,
                                             std::move(accept_call));
}

common::Result<std::shared_ptr<Conn>> Dial(const std::string& path, std::chrono::milliseconds timeout) {
  auto addr = socketAddress(path);
  if (!addr) return common::fail(addr.error());
  // An AF_UNIX connect never reports EINPROGRESS: it either completes at once
  // or, while the listener's backlog is full, waits for room. SO_SNDTIMEO is
  // the kernel's own limit on that wait (EAGAIN when it passes).
  const bool wait = timeout.count() > 0;
  auto fd = newSocket(wait ? 0 : SOCK_NONBLOCK);
  if (!fd) return common::fail(fd.error());
  const auto setSendTimeout = [&](std::chrono::milliseconds limit) {
    const timeval tv{.tv_sec = static_cast<time_t>(limit.count() / 1000),
                     .tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    return ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  };
  if (wait && !setSendTimeout(timeout)) return common::failErrno("pipe: setsockopt SO_SNDTIMEO", errno);
  int rc = 0;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN) {
      return common::fail(common::sprintf("pipe: connect to %q: no room after %d ms", path, timeout.count()),
                          common::ErrorKind::kTimeout);
    }
    return common::failErrno(common::sprintf("pipe: connect to %q", path), errno);
  }
  if (wait && !setSendTimeout(std::chrono::milliseconds(0))) {
    return common::failErrno("pipe: setsockopt SO_SNDTIMEO", errno);
  }
  if (!wait) {
    // Reads block; writes pass MSG_DONTWAIT themselves.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return common::failErrno("pipe: fcntl", errno);
    }
  }
  return std::make_shared<SeqpacketConn>(fd->release(), path);
}

}  // namespace wardend::ipc
