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
#include <optional>
#include <thread>

#include "common/unique_fd_linux.h"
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
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return openFailed(errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path)) return openFailed(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A full listen backlog is the busy pipe: the kernel lets a blocking
    // connect wait for room up to the send timeout. A missing or refused
    // socket fails at once.
    // A zero timeout would mean "wait for ever".
    timeval wait = toTimeval(std::max(wait_ms, 1));
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    int rc;
    do {
      rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return openFailed(errno);
    timeval write_wait = toTimeval(kWriteTimeoutMs);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &write_wait, sizeof write_wait);
    fd_ = std::move(fd);
    broken_ = false;
    // A command can reopen the pipe after the service restarted; the status
    // stream's listener must not be left without a reader then.
    if (listener_) startReader();
    return true;
  }

  void disconnect() override {
    stopReader();
    fd_.reset();
    broken_ = false;
  }

  bool isConnected() const override { return fd_.get() >= 0 && !broken_; }

  bool startListening(MessageCallback on_message, EndCallback on_end) override {
    if (!isConnected()) {
      std::fputs("Cannot start listening: pipe not connected\n", stderr);
      return false;
    }
    if (running_) {
      std::fputs("Already listening\n", stderr);
      return false;
    }
    listener_ = Listener{std::move(on_message), std::move(on_end)};
    if (startReader()) return true;
    listener_.reset();
    return false;
  }

  void stopListening() override {
    stopReader();
    listener_.reset();
  }

  common::Status write(std::string_view text) override {
    if (!isConnected()) return common::fail("Pipe not connected", common::ErrorKind::kClosed);
    if (text.empty()) return common::ok();
    ssize_t n;
    do {
      n = ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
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
  struct Listener {
    MessageCallback on_message;
    EndCallback on_end;
  };

  bool openFailed(int err) {
    std::fprintf(stderr, "Failed to open pipe. Error: %d\n", err);
    return false;
  }

  bool startReader() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return false;
    // A reader that ended by itself on a read failure is still to be joined.
    if (reader_.joinable()) reader_.join();
    wake_fd_.reset();
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_fd_.get() < 0) {
      std::fprintf(stderr, "CreateEvent failed in ReadMessages. Error: %d\n", errno);
      running_ = false;
      return false;
    }
    reader_ = std::thread([this, fd = fd_.get(), wake_fd = wake_fd_.get(), listener = *listener_] {
      if (readMessages(fd, wake_fd, listener.on_message) && listener.on_end) listener.on_end();
    });
    return true;
  }

  void stopReader() {
    if (!running_.exchange(false) && !reader_.joinable()) return;
    if (wake_fd_.get() >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
    }
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    wake_fd_.reset();
  }

  // True when the reader ended by itself rather than by being stopped.
  bool readMessages(int fd, int wake_fd, const MessageCallback& on_message) {
    std::string message;
    message.reserve(kReadChunk);
    while (running_) {
      pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "GetOverlappedResult failed. Error: %d\n", errno);
        return endedByItself(false);
      }
      if (fds[1].revents != 0) return false;
      // Peeking with MSG_TRUNC gives the whole message's length, so a message
      // longer than any buffer still arrives in one piece.
      ssize_t len = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (len < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (errno == ECONNRESET) return endedByItself(true);
        std::fprintf(stderr, "ReadFile failed. Error: %d\n", errno);
        return endedByItself(false);
      }
      message.resize(static_cast<std::size_t>(len));
      ssize_t got = ::recv(fd, message.data(), message.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        std::fprintf(stderr, "ReadFile failed. Error: %d\n", errno);
        return endedByItself(false);
      }
      if (got == 0) {
        // An empty message and the end of the stream both read as zero bytes;
        // only the hang-up tells them apart.
        if ((fds[0].revents & (POLLHUP | POLLRDHUP)) != 0) return endedByItself(true);
        continue;
      }
      message.resize(static_cast<std::size_t>(got));
      try {
        on_message(message);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in message callback: %s\n", e.what());
      } catch (...) {
        std::fputs("Unknown exception in message callback\n", stderr);
      }
    }
    return false;
  }

  // The service closed its end (`broken`) or a read failed. A closed end
  // makes the window thread see a closed pipe from now on; it releases the
  // socket on its next connect or disconnect. True unless a stop came first.
  // The reader claims the end before the window thread can see the pipe
  // closed, so a connect that follows never swallows the listener's notice.
  bool endedByItself(bool broken) {
    const bool claimed = running_.exchange(false);
    if (broken) broken_ = true;
    return claimed;
  }

  const std::string path_;
  common::UniqueFd fd_;
  std::atomic<bool> broken_{false};
  std::atomic<bool> running_{false};
  common::UniqueFd wake_fd_;
  // The status stream's listener; window thread only.
  std::optional<Listener> listener_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<NamedPipeClient> makeNamedPipeClient(std::string path) {
  return std::make_unique<LinuxNamedPipeClient>(std::move(path));
}

}  // namespace host
