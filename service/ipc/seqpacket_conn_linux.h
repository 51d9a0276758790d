// One connected AF_UNIX SOCK_SEQPACKET socket as a Conn. One task reads,
// any task writes (writes are serialised) or closes.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "service/ipc/pipe.h"

namespace wardend::ipc {

// The socket buffers that one message must fit in (the pipe's 64 KiB).
inline constexpr int kSocketBufferBytes = 65536;

// Raises SO_SNDBUF and SO_RCVBUF to kSocketBufferBytes where they are smaller.
[[nodiscard]] common::Status ensureSocketBuffers(int fd);

class SeqpacketConn final : public Conn {
 public:
  // Takes ownership of `fd`, a connected blocking socket. `on_close` runs
  // once, at the first close() or at destruction (the listener's count).
  SeqpacketConn(int fd, std::string address, std::function<void()> on_close = {});
  ~SeqpacketConn() override;
  SeqpacketConn(const SeqpacketConn&) = delete;
  SeqpacketConn& operator=(const SeqpacketConn&) = delete;

  common::Status readMessage(std::string& out) override;
  common::Status writeMessage(std::string_view bytes, std::chrono::milliseconds deadline) override;
  void close() override;
  std::string address() const override { return address_; }

 private:
  // The descriptor for one read or write, or -1 once closed. The descriptor
  // stays open until the last use ends, so a number in use is never reused.
  int acquire();
  void release();

  std::mutex state_mutex_;
  int fd_;
  bool closed_ = false;
  int users_ = 0;

  std::function<void()> on_close_;

  std::mutex write_mutex_;
  const std::string address_;
};

}  // namespace wardend::ipc
