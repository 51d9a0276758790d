// A SOCK_SEQPACKET server of the tests' own in a temporary folder, standing
// in for the supervisor service. Used by one test thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/temp_dir.h"

namespace host::testing {

class TestPipeServer {
 public:
  TestPipeServer() : path_(dir_.path() + "/supervisor") {}
  ~TestPipeServer() {
    closeConnection();
    stop();
  }

  const std::string& path() const { return path_; }

  bool start(int backlog = 4) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    return listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(listen_fd_, backlog) == 0;
  }

  void stop() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
  }

  // Waits at most five seconds for the client to connect.
  bool accept() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    closeConnection();
    conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_fd_ >= 0;
  }

  bool send(const std::string& message) {
    return ::send(conn_fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }

  // As send, waiting at most `timeout` for room in the socket.
  bool send(const std::string& message, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (::send(conn_fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
          static_cast<ssize_t>(message.size())) {
        return true;
      }
      if (errno != EAGAIN && errno != EINTR) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{conn_fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  // The next message, or nullopt on end of stream or after five seconds.
  std::optional<std::string> receive() {
    pollfd p{conn_fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    std::string buf(1 << 16, '\0');
    ssize_t n = ::recv(conn_fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  void closeConnection() {
    if (conn_fd_ >= 0) ::close(conn_fd_);
    conn_fd_ = -1;
  }

 private:
  test_support::TempDir dir_{"hx-pipe"};
  std::string path_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
};

}  // namespace host::testing
