#include "host/pipe_channels.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "common/protocol/json_keys.h"

namespace host {

using common::module_messages::MethodCall;
using common::module_messages::MethodError;
using common::module_messages::MethodResult;
using common::module_messages::Value;

namespace {

// Only the action is printed: a "vpn.connect" request holds the private key.
std::string actionOf(const std::string& request) {
  auto json = nlohmann::json::parse(request, nullptr, false);
  if (json.is_object()) {
    auto it = json.find(common::protocol::keys::kAction);
    if (it != json.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

}  // namespace

CommandPipeChannel::CommandPipeChannel(common::module_messages::BinaryMessenger& messenger,
                                       std::shared_ptr<NamedPipeClient> pipe)
    : channel_(messenger, kCommandPipeChannel), pipe_(std::move(pipe)) {
  channel_.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
}

CommandPipeChannel::~CommandPipeChannel() { channel_.setMethodCallHandler(nullptr); }

void CommandPipeChannel::handle(const MethodCall& call, MethodResult result) {
  // Answered before the connect below, so asking for the state does not open the pipe.
  if (call.method == "pipe.isConnected") {
    result.success(pipe_->isConnected());
    return;
  }
  // Runs before the method name is looked at, so with no service even an unknown method gets
  // PipeConnectionError.
  if (!pipe_->isConnected() && !pipe_->connect(kPipeConnectWaitMs)) {
    result.error("PipeConnectionError", "Failed to connect to supervisor pipe");
    return;
  }
  if (call.method == "pipe.sendCommand") {
    const auto* text = call.argument.get<std::string>();
    if (text == nullptr) {
      result.error("InvalidArguments", "Expected a string command");
      return;
    }
    std::printf("Sending command to backend: %s\n", actionOf(*text).c_str());
    std::fflush(stdout);
    if (auto written = pipe_->write(*text); !written) {
      result.error("SendCommandError", written.error().message());
      return;
    }
    // True means the text was written to the pipe; the reply does not wait for the service to act
    // on it.
    result.success(true);
  } else if (call.method == "pipe.disconnect") {
    pipe_->disconnect();
    result.success(true);
  } else {
    result.notImplemented();
  }
}

StatusPipeStreamHandler::StatusPipeStreamHandler(std::shared_ptr<NamedPipeClient> pipe,
                                                 std::shared_ptr<UiThreadDispatcher> dispatcher)
    : pipe_(std::move(pipe)), dispatcher_(std::move(dispatcher)) {}

StatusPipeStreamHandler::~StatusPipeStreamHandler() {
  // Stopping first makes the pipe forget the callbacks; after a mere disconnect, the next
  // command's connect would start the reader again.
  pipe_->stopListening();
  pipe_->disconnect();
  clearSink();
}

std::optional<MethodError> StatusPipeStreamHandler::onListen(
    const Value&, std::unique_ptr<common::module_messages::EventSink> events) {
  std::weak_ptr<common::module_messages::EventSink> this_stream;
  {
    std::scoped_lock lock(slot_->mu);
    slot_->sink = std::move(events);
    this_stream = slot_->sink;
  }
  if (!pipe_->isConnected() && !pipe_->connect(kPipeConnectWaitMs)) {
    clearSink();
    return MethodError{"connection_failed", "Failed to connect to status pipe", std::nullopt};
  }
  // The reader thread only posts; the sink is touched on the window thread.
  auto on_message = [dispatcher = dispatcher_, slot = slot_](std::string message) {
    dispatcher->post([slot, message = std::move(message)] {
      std::shared_ptr<common::module_messages::EventSink> sink;
      {
        std::scoped_lock lock(slot->mu);
        sink = slot->sink;
      }
      if (sink) sink->success(Value(message));
    });
  };
  // Only the stream that was listening when the pipe closed hears of it.
  auto on_end = [dispatcher = dispatcher_, slot = slot_, this_stream] {
    dispatcher->post([slot, this_stream] {
      std::shared_ptr<common::module_messages::EventSink> sink;
      {
        std::scoped_lock lock(slot->mu);
        sink = slot->sink;
      }
      if (sink && sink == this_stream.lock()) sink->error(kPipeClosedCode, kPipeClosedMessage);
    });
  };
  bool started = pipe_->startListening(std::move(on_message), std::move(on_end));
  if (!started) {
    clearSink();
    return MethodError{"listen_failed", "Failed to start listening to status pipe", std::nullopt};
  }
  return std::nullopt;
}

std::optional<MethodError> StatusPipeStreamHandler::onCancel(const Value&) {
  pipe_->stopListening();
  pipe_->disconnect();
  clearSink();
  return std::nullopt;
}

void StatusPipeStreamHandler::clearSink() {
  std::scoped_lock lock(slot_->mu);
  slot_->sink.reset();
}

}  // namespace host
