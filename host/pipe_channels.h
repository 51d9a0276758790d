// The client's two channels to the supervisor pipe: the request channel
// "ai.korvane.halcyra-access/CommandPipe" and the status event channel
// "ai.korvane.halcyra-access/StatusPipe". Both share one NamedPipeClient.
// Window thread only; status messages reach it through the dispatcher.
#pragma once

#include <memory>
#include <mutex>

#include "common/channels/event_channel.h"
#include "common/channels/method_channel.h"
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
  CommandPipeChannel(common::channels::BinaryMessenger& messenger, std::shared_ptr<NamedPipeClient> pipe);
  ~CommandPipeChannel();

 private:
  void handle(const common::channels::MethodCall& call, common::channels::MethodResult result);

  common::channels::MethodChannel channel_;
  std::shared_ptr<NamedPipeClient> pipe_;
};

// The current event sink, shared with every delivery still queued, so a
// delivery after the stream ended finds no sink and is dropped. A delivery
// holds its own reference to the sink while it sends, so a client that
// cancels from inside its event handler neither deadlocks nor frees the
// sink under the running send.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<common::channels::EventSink> sink;
};

class StatusPipeStreamHandler final : public common::channels::StreamHandler {
 public:
  StatusPipeStreamHandler(std::shared_ptr<NamedPipeClient> pipe, std::shared_ptr<UiThreadDispatcher> dispatcher);
  ~StatusPipeStreamHandler() override;

  std::optional<common::channels::MethodError> onListen(
      const common::channels::Value& argument, std::unique_ptr<common::channels::EventSink> events) override;
  std::optional<common::channels::MethodError> onCancel(const common::channels::Value& argument) override;

 private:
  void clearSink();

  std::shared_ptr<NamedPipeClient> pipe_;
  std::shared_ptr<UiThreadDispatcher> dispatcher_;
  std::shared_ptr<SinkSlot> slot_ = std::make_shared<SinkSlot>();
};

}  // namespace host
