// The host's connection to the supervisor service's pipe: one connection
// used both for the client's requests and for the service's status updates.
// Window thread: every operation; the reader thread (started by
// startListening) only calls the message callback.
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

  virtual ~NamedPipeClient() = default;

  // Disconnects, then opens the pipe. A missing service fails at once; when
  // the service has no room for another connection it waits up to `wait_ms`.
  [[nodiscard]] virtual bool connect(int wait_ms) = 0;
  // Stops the reader (if any) and closes the connection.
  virtual void disconnect() = 0;
  // True while the connection is open and the service has not closed its end.
  virtual bool isConnected() const = 0;
  // Starts the reader thread, which passes every non-empty message, whole, to
  // `callback` on the reader thread. False when not connected or already
  // listening.
  [[nodiscard]] virtual bool startListening(MessageCallback callback) = 0;
  // Stops the reader thread and waits for it; the connection stays open.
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
