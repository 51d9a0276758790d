// The pipe is an AF_UNIX SOCK_SEQPACKET socket: one send is one message and a
// receive never mixes two. Same as: socat - UNIX-CONNECT:/run/ai.korvane.supervisor,type=5
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/named_pipe_client.h"

namespace host {
namespace {

constexpr int kWriteTimeoutMs = 2000;
constexpr std::size_t kReadChunk = 4096;

timeval toTimeval(int ms) {
  return timeval{.tv_sec = ms / 1000, .tv_usec = (ms % 1000) * 1000};
}

class LinuxNamedPipeClient final : public NamedPipeClient {
 public:
  explicit LinuxNamedPipeClient(std::string path) : path_(std::move(path)) {}
  ~LinuxNamedPipeClient() override { disconnect(); }

  bool connect(int wait_ms) override {
    disconnect();
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return openFailed(errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path)) {
      ::close(fd);
      return openFailed(ENAMETOOLONG);
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A full listen backlog is the busy pipe: the kernel lets a blocking
    // connect wait for room up to the send timeout. A missing or refused
    // socket fails at once.
    // A zero timeout would mean "wait for ever".
    timeval wait = toTimeval(std::max(wait_ms, 1));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      return openFailed(err);
    }
    timeval write_wait = toTimeval(kWriteTimeoutMs);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_wait, sizeof write_wait);
    fd_ = fd;
    broken_ = false;
    return true;
  }

  void disconnect() override {
    stopListening();
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    broken_ = false;
  }

  bool isConnected() const override { return fd_ >= 0 && !broken_; }

  bool startListening(MessageCallback callback) override {
    if (!isConnected()) {
      std::fputs("Cannot start listening: pipe not connected\n", stderr);
      return false;
    }
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) {
      std::fputs("Already listening\n", stderr);
      return false;
    }
    // A reader that ended by itself on a read failure is still to be joined.
    if (reader_.joinable()) reader_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      std::fprintf(stderr, "CreateEvent failed in ReadMessages. Error: %d\n", errno);
      running_ = false;
      return false;
    }
    callback_ = std::move(callback);
    reader_ = std::thread([this, fd = fd_] { readMessages(fd); });
    return true;
  }

  void stopListening() override {
    if (!running_.exchange(false) && !reader_.joinable()) return;
    if (wake_fd_ >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    if (wake_fd_ >= 0) {
      ::close(wake_fd_);
      wake_fd_ = -1;
    }
  }

  common::Status write(std::string_view text) override {
    if (!isConnected()) return common::fail("Pipe not connected", common::ErrorKind::kClosed);
    if (text.empty()) return common::ok();
    ssize_t n;
    do {
      n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      switch (errno) {
        case EAGAIN:
          return common::fail("WriteFile timed out", common::ErrorKind::kTimeout);
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
          return common::fail("Pipe closed while writing", common::ErrorKind::kClosed);
        default:
          return common::fail("WriteFile failed (overlapped)");
      }
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      return common::fail("Partial write (unexpected for message pipe)");
    }
    return common::ok();
  }

 private:
  bool openFailed(int err) {
    std::fprintf(stderr, "Failed to open pipe. Error: %d\n", err);
    return false;
  }

  void readMessages(int fd) {
    const int wake_fd = wake_fd_;
    std::string message;
    message.reserve(kReadChunk);
    while (running_) {
      pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "GetOverlappedResult failed. Error: %d\n", errno);
        running_ = false;
        break;
      }
      if (fds[1].revents != 0) break;
      // Peeking with MSG_TRUNC gives the whole message's length, so a message
      // longer than any buffer still arrives in one piece.
      ssize_t len = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (len < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (errno == ECONNRESET) {
          markBroken();
          break;
        }
        std::fprintf(stderr, "ReadFile failed. Error: %d\n", errno);
        running_ = false;
        break;
      }
      message.resize(static_cast<std::size_t>(len));
      ssize_t got = ::recv(fd, message.data(), message.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        std::fprintf(stderr, "ReadFile failed. Error: %d\n", errno);
        running_ = false;
        break;
      }
      if (got == 0) {
        // An empty message and the end of the stream both read as zero bytes;
        // only the hang-up tells them apart.
        if ((fds[0].revents & (POLLHUP | POLLRDHUP)) != 0) {
          markBroken();
          break;
        }
        continue;
      }
      message.resize(static_cast<std::size_t>(got));
      try {
        callback_(message);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in message callback: %s\n", e.what());
      } catch (...) {
        std::fputs("Unknown exception in message callback\n", stderr);
      }
    }
  }

  // The service closed its end: the window thread sees a closed pipe from
  // now on and releases the socket on its next connect or disconnect.
  void markBroken() {
    broken_ = true;
    running_ = false;
  }

  const std::string path_;
  int fd_ = -1;
  std::atomic<bool> broken_{false};
  std::atomic<bool> running_{false};
  int wake_fd_ = -1;
  MessageCallback callback_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<NamedPipeClient> makeNamedPipeClient(std::string path) {
  return std::make_unique<LinuxNamedPipeClient>(std::move(path));
}

}  // namespace host
