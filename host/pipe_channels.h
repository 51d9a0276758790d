// The client's two channels to the supervisor pipe: the request channel
// "ai.korvane.halcyra-access/CommandPipe" and the status event channel
// "ai.korvane.halcyra-access/StatusPipe". Both share one NamedPipeClient.
// Window thread only; status messages reach it through the dispatcher.
#pragma once

#include <memory>
#include <mutex>

#include "common/module_messages/event_channel.h"
#include "common/module_messages/method_channel.h"
#include "host/named_pipe_client.h"
#include "host/ui_thread_dispatcher.h"

namespace host {

inline constexpr char kCommandPipeChannel[] = "ai.korvane.halcyra-access/CommandPipe";
inline constexpr char kStatusPipeChannel[] = "ai.korvane.halcyra-access/StatusPipe";
inline constexpr int kPipeConnectWaitMs = 5000;
// The error event that tells the status stream's listener that the service
// closed the pipe; the stream goes on, and its reader comes back when the pipe
// is opened again.
inline constexpr char kPipeClosedCode[] = "pipe_closed";
inline constexpr char kPipeClosedMessage[] = "Supervisor pipe closed";

class CommandPipeChannel {
 public:
  CommandPipeChannel(common::module_messages::BinaryMessenger& messenger, std::shared_ptr<NamedPipeClient> pipe);
  ~CommandPipeChannel();

 private:
  void handle(const common::module_messages::MethodCall& call, common::module_messages::MethodResult result);

  common::module_messages::MethodChannel channel_;
  std::shared_ptr<NamedPipeClient> pipe_;
};

// The current event sink, shared with every delivery still queued, so a
// delivery after the stream ended finds no sink and is dropped. A delivery
// holds its own reference to the sink while it sends, so a client that
// cancels from inside its event handler neither deadlocks nor frees the
// sink under the running send.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<common::module_messages::EventSink> sink;
};

class StatusPipeStreamHandler final : public common::module_messages::StreamHandler {
 public:
  StatusPipeStreamHandler(std::shared_ptr<NamedPipeClient> pipe, std::shared_ptr<UiThreadDispatcher> dispatcher);
  ~StatusPipeStreamHandler() override;

  std::optional<common::module_messages::MethodError> onListen(
      const common::module_messages::Value& argument,
      std::unique_ptr<common::module_messages::EventSink> events) override;
  std::optional<common::module_messages::MethodError> onCancel(const common::module_messages::Value& argument) override;

 private:
  void clearSink();

  std::shared_ptr<NamedPipeClient> pipe_;
  std::shared_ptr<UiThreadDispatcher> dispatcher_;
  std::shared_ptr<SinkSlot> slot_ = std::make_shared<SinkSlot>();
};

}  // namespace host
