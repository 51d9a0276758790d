// The service pipe on Linux: an AF_UNIX SOCK_SEQPACKET socket, so that one
// write is one message. The listener makes the socket mode 0666 and accepts a
// peer (by SO_PEERCRED) that the PeerPolicy admits (root, the service's own
// user, or a user with an active local login session); other peers are closed
// and logged.
// A Listener is used by one accepting task, close() may come from any task;
// a Conn may be read by one task while others write to it and close it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/ipc/peer_policy.h"

namespace wardend::ipc {

// The largest message a Conn reads; a peer may raise its own send buffer, so
// the kernel alone does not bound it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads the next message into `out` (replacing its contents), whole. A
  // message over kMaxMessageBytes is discarded unread and fails (kind
  // kInvalid). An empty message, or the end of the stream, reads as empty.
  [[nodiscard]] virtual common::Status readMessage(std::string& out) = 0;
  // Writes the bytes as one message, waiting at most `deadline` for room; a
  // timeout is an error of kind kTimeout. Writes from several tasks are
  // serialised.
  [[nodiscard]] virtual common::Status writeMessage(std::string_view bytes,
                                                    std::chrono::milliseconds deadline) = 0;
  // Idempotent; wakes a pending read or write.
  virtual void close() = 0;
  // The pipe's name (the socket path).
  virtual std::string address() const = 0;
};

// How many connections may be open at once, so that no peer, nor all of them
// together, can make the service hold a thread and a descriptor without end.
struct ConnectionLimits {
  std::size_t total = 64;
  std::size_t per_user = 16;
};

// Counts the open connections by user. Thread-safe.
class ConnectionQuota {
 public:
  explicit ConnectionQuota(ConnectionLimits limits) : limits_(limits) {}
  // Counts one connection of `uid`; fails, counting nothing, when the user or
  // the total is at its limit (the error says which, for the log line).
  [[nodiscard]] common::Status acquire(std::uint32_t uid);
  // Ends what one successful acquire counted.
  void release(std::uint32_t uid);
  std::size_t open() const;

 private:
  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::size_t> by_user_;
  std::size_t total_ = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks for the next accepted peer; fails (kind kClosed) once closed. A
  // peer over its ConnectionLimits is closed with a log line. When the
  // process is out of descriptors or memory, accepting pauses (one log line
  // when it starts, one when it ends) and retries at growing intervals.
  [[nodiscard]] virtual common::Result<std::shared_ptr<Conn>> accept() = 0;
  // Idempotent; wakes a pending accept and removes the socket file.
  virtual void close() = 0;
  virtual std::string address() const = 0;
};

// The socket path: VANTRI_SUPERVISOR_PIPE, else /run/ai.korvane.supervisor.
std::string defaultPipePath();

// Creates the listener at `path`, mode 0666. A stale socket file is replaced;
// any other file there, or a socket that a running listener serves, is left
// alone and the call fails with kind kExists.
[[nodiscard]] common::Result<std::unique_ptr<Listener>> Listen(const std::string& path);
// How the listener takes a pending peer: as accept4(listen_fd, nullptr,
// nullptr, flags), a new descriptor or -1 with errno set. Only tests give
// one, to put failures such as EMFILE in front of the real call.
using AcceptCall = std::function<int(int listen_fd, int flags)>;

// The same with the peer rule and limits given (tests); Listen(path) uses
// systemPeerPolicy() and the default limits. An empty `accept_call` is accept4.
[[nodiscard]] common::Result<std::unique_ptr<Listener>> Listen(const std::string& path, PeerPolicy policy,
                                                               ConnectionLimits limits = {},
                                                               AcceptCall accept_call = {});

// The client side: connects with a time limit. Used by tests, tools and the host.
[[nodiscard]] common::Result<std::shared_ptr<Conn>> Dial(const std::string& path,
                                                         std::chrono::milliseconds timeout);

// Sends `bytes` as consecutive messages of at most `chunk` bytes each, for a
// reader that treats the pipe as a byte stream (the service's request stream).
// Nothing is sent for empty bytes, since an empty message ends that stream.
// `deadline` bounds the whole write; fails with the first failed message.
// Messages of other writers on the same connection may fall between chunks.
[[nodiscard]] common::Status writeChunked(Conn& conn, std::string_view bytes, std::size_t chunk,
                                          std::chrono::milliseconds deadline);

}  // namespace wardend::ipc
