// The host's connection to the supervisor service's pipe: one connection
// used both for the client's requests and for the service's status updates.
// A reader thread runs whenever a listener is registered and the pipe is
// open. Window thread: every operation; the reader thread only calls the
// listener's callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace host {

class NamedPipeClient {
 public:
  using MessageCallback = std::function<void(std::string message)>;
  using EndCallback = std::function<void()>;

  virtual ~NamedPipeClient() = default;

  // Disconnects, then opens the pipe, and starts a reader for a registered
  // listener. A missing service fails at once; when the service has no room
  // for another connection it waits up to `wait_ms`.
  [[nodiscard]] virtual bool connect(int wait_ms) = 0;
  // Stops the reader (if any) and closes the connection; a listener stays
  // registered for the next connect.
  virtual void disconnect() = 0;
  // True while the connection is open and the service has not closed its end.
  virtual bool isConnected() const = 0;
  // Registers the listener and starts the reader thread, which passes every
  // non-empty message, whole, to `on_message` on the reader thread. When a
  // reader ends by itself (the service closed its end, or a read failed) it
  // calls `on_end` on its thread; a later connect starts a new reader for the
  // same listener. False when not connected or already listening.
  [[nodiscard]] virtual bool startListening(MessageCallback on_message, EndCallback on_end = {}) = 0;
  // Stops the reader thread, waits for it and forgets the listener; the
  // connection stays open.
  virtual void stopListening() = 0;
  // Writes the text as one message, waiting at most 2000 ms for room. An
  // empty text writes nothing. The error's message is the failure text.
  [[nodiscard]] virtual common::Status write(std::string_view text) = 0;
};

// The service socket: $VANTRI_SUPERVISOR_PIPE, else /run/ai.korvane.supervisor.
std::string supervisorPipePath();

// The platform's client for the pipe at `path` (not yet opened).
std::unique_ptr<NamedPipeClient> makeNamedPipeClient(std::string path);

}  // namespace host
