// The supervisor link over the host's two pipe channels: commands through
// "ai.korvane.halcyra-access/CommandPipe", status messages from the event
// channel "ai.korvane.halcyra-access/StatusPipe". While listening it asks the
// host every `watch_interval` whether the pipe is still open, and the host
// tells it when the service closed the pipe (the error event "pipe_closed");
// on either it stops listening and adds one
// {"updateType":"__PIPE_DISCONNECTED__"} message. The name is the one the
// rest of the client knows the link by, on every platform. UI thread only;
// the messenger outlives the connection.
#pragma once

#include <QTimer>

#include <chrono>
#include <memory>

#include "client/services/vpn/supervisor_comms.h"
#include "common/module_messages/event_channel.h"
#include "common/module_messages/messenger.h"

namespace app {

inline constexpr char kCommandPipeChannel[] = "ai.korvane.halcyra-access/CommandPipe";
inline constexpr char kStatusPipeChannel[] = "ai.korvane.halcyra-access/StatusPipe";
inline constexpr char kPipeDisconnectedUpdate[] = "__PIPE_DISCONNECTED__";
inline constexpr char kPipeClosedCode[] = "pipe_closed";

class WindowsNamedPipeConnection final : public SupervisorComms {
 public:
  explicit WindowsNamedPipeConnection(common::module_messages::BinaryMessenger& messenger,
                                      std::chrono::milliseconds watch_interval = std::chrono::seconds(2));
  ~WindowsNamedPipeConnection() override;

  // Runs startListening.
  QCoro::Task<> init() override;
  // Opens the status stream (replacing a stream opened before) and starts
  // the pipe-loss watch, which watches nothing when the pipe is not open.
  QCoro::Task<> startListening() override;
  void stopListening() override;
  QCoro::Task<bool> isConnected() override;
  QCoro::Task<> sendCommand(nlohmann::ordered_json command) override;

  const Broadcast<std::string>& messageStream() const override { return messages_; }
  const Broadcast<nlohmann::json>& jsonMessageStream() const override { return json_messages_; }

  bool listening() const { return listening_; }

 private:
  void addMessage(const std::string& text);
  QCoro::Task<> watchForPipeDisconnection();
  QCoro::Task<> checkPipe();
  // Once per listening: stops listening and adds the pipe-loss message.
  void reportPipeLoss();

  common::module_messages::BinaryMessenger& messenger_;
  common::module_messages::EventStream status_stream_;
  bool listening_ = false;
  Broadcast<std::string> messages_;
  Broadcast<nlohmann::json> json_messages_;
  QTimer watch_timer_;
  bool checking_ = false;
  // Coroutines that outlive the connection see it expired and stop.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace app
