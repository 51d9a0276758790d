/*
 * Moves whole messages over a seqpacket socket while letting close() come from another thread in
 * the middle of a blocked read or write. A call takes the descriptor through acquire() and gives
 * it back through release(); close() shuts the socket down at once, but the descriptor itself is
 * closed only when its last user has left, so no call works on a number the kernel has handed out
 * again. state_mutex_ guards that bookkeeping, write_mutex_ lets one writer in at a time, and
 * reading expects a single reader.
 */
#include "service/ipc/seqpacket_conn_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/format.h"

namespace wardend::ipc {

namespace {

using Clock = std::chrono::steady_clock;

common::Status raiseBuffer(int fd, int option, const char* name) {
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(fd, SOL_SOCKET, option, &current, &len) != 0) {
    return common::failErrno(common::sprintf("pipe: getsockopt %s", name), errno);
  }
  // The kernel reports twice the value it was given; a default of 208 KiB is common.
  if (current >= kSocketBufferBytes) return common::ok();
  const int wanted = kSocketBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted) != 0) {
    return common::failErrno(common::sprintf("pipe: setsockopt %s", name), errno);
  }
  return common::ok();
}

// Milliseconds for poll(), rounded up so a wait never spins below 1 ms.
int pollMillis(Clock::duration left) {
  // 0.3 ms left gives 1; cutting it to 0 would make poll() return at once.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // 1 << 30 ms is about 12 days and fits an int; a longer wait just goes round the loop in
  // writeMessage() again.
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

common::Status ensureSocketBuffers(int fd) {
  if (auto st = raiseBuffer(fd, SO_SNDBUF, "SO_SNDBUF"); !st) return st;
  return raiseBuffer(fd, SO_RCVBUF, "SO_RCVBUF");
}

SeqpacketConn::SeqpacketConn(int fd, std::string address, std::function<void()> on_close)
    : fd_(fd), on_close_(std::move(on_close)), address_(std::move(address)) {}

// After close() on_close_ is empty and fd_ is -1 once the last user has left, so neither step is
// done twice.
SeqpacketConn::~SeqpacketConn() {
  if (fd_ >= 0) ::close(fd_);
  if (on_close_) on_close_();
}

// A result other than -1 must be matched by one release().
int SeqpacketConn::acquire() {
  std::scoped_lock lock(state_mutex_);
  if (closed_) return -1;
  ++users_;
  return fd_;
}

void SeqpacketConn::release() {
  std::scoped_lock lock(state_mutex_);
  if (--users_ == 0 && closed_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SeqpacketConn::close() {
  std::function<void()> on_close;
  {
    std::scoped_lock lock(state_mutex_);
    if (closed_) return;
    closed_ = true;
    // Wakes a reader blocked in recv and a writer blocked in poll; the peer sees the end.
    ::shutdown(fd_, SHUT_RDWR);
    if (users_ == 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // Moved out so that the callback runs after the lock is gone and may take locks of its own.
    on_close = std::move(on_close_);
    on_close_ = nullptr;
  }
  if (on_close) on_close();
}

common::Status SeqpacketConn::readMessage(std::string& out) {
  out.clear();
  const int fd = acquire();
  // Closed here reads as the end of the stream, as a read woken by close() does.
  if (fd < 0) return common::ok();
  struct Release {
    SeqpacketConn* conn;
    ~Release() { conn->release(); }
  } release{this};

  char none = 0;
  ssize_t size = 0;
  // MSG_TRUNC with MSG_PEEK gives the whole size of the next message without taking it.
  while ((size = ::recv(fd, &none, 0, MSG_PEEK | MSG_TRUNC)) < 0) {
    if (errno == EINTR) continue;
    // The peer closed while our messages to it were unread: still just the end.
    if (errno == ECONNRESET) return common::ok();
    return common::failErrno("pipe: read", errno);
  }
  // Checked before the resize, so a peer's message size cannot force a huge allocation.
  if (static_cast<std::size_t>(size) > kMaxMessageBytes) {
    // Reading zero bytes takes the whole message: a seqpacket socket drops what does not fit, so
    // the next read starts at a message boundary.
    while (::recv(fd, &none, 0, MSG_TRUNC) < 0 && errno == EINTR) {
    }
    return common::fail(common::sprintf("pipe: read: message of %d bytes exceeds the limit of %d", size,
                                        kMaxMessageBytes),
                        common::ErrorKind::kInvalid);
  }
  out.resize(static_cast<std::size_t>(size));
  ssize_t got = 0;
  // A zero-length read still takes the empty message off the queue.
  while ((got = ::recv(fd, size > 0 ? out.data() : &none, static_cast<std::size_t>(size), MSG_TRUNC)) < 0) {
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) {
      out.clear();
      return common::ok();
    }
    return common::failErrno("pipe: read", errno);
  }
  if (got != size) {
    out.clear();
    return common::fail(common::sprintf("pipe: read: message of %d bytes arrived as %d", size, got));
  }
  return common::ok();
}

common::Status SeqpacketConn::writeMessage(std::string_view bytes, std::chrono::milliseconds deadline) {
  std::scoped_lock write_lock(write_mutex_);
  const int fd = acquire();
  if (fd < 0) return common::fail("pipe: write: connection closed", common::ErrorKind::kClosed);
  struct Release {
    SeqpacketConn* conn;
    ~Release() { conn->release(); }
  } release{this};

  // Set once the lock is held, so waiting behind another writer does not use up the deadline.
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    // MSG_DONTWAIT leaves the waiting to poll() below, which knows the deadline; MSG_NOSIGNAL
    // gives EPIPE in place of a SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      if (static_cast<std::size_t>(sent) == bytes.size()) return common::ok();
      return common::fail(common::sprintf("pipe: write: %d of %d bytes sent", sent, bytes.size()));
    }
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN: {
        // The send comes first, so a deadline of 0 ms still makes one try.
        const Clock::duration left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
          return common::fail(
              common::sprintf("pipe: write of %d bytes: deadline of %d ms passed", bytes.size(), deadline.count()),
              common::ErrorKind::kTimeout);
        }
        pollfd pfd{.fd = fd, .events = POLLOUT, .revents = 0};
        // Why poll() returned does not matter: the next send() tells room, a closed connection and
        // a full socket apart.
        if (::poll(&pfd, 1, pollMillis(left)) < 0 && errno != EINTR) {
          return common::failErrno("pipe: write: poll", errno);
        }
        continue;
      }
      case EPIPE:
      case ECONNRESET:
      case ENOTCONN:
        return common::fail(common::sprintf("pipe: write: connection closed (%s)", common::errnoText(errno)),
                            common::ErrorKind::kClosed);
      case EMSGSIZE:
        return common::fail(
            common::sprintf("pipe: write: message of %d bytes does not fit the socket buffer", bytes.size()),
            common::ErrorKind::kInvalid);
      default:
        return common::failErrno("pipe: write", errno);
    }
  }
}

}  // namespace wardend::ipc
