// Named event channels over a BinaryMessenger. The listening side sends the
// method calls "listen" and "cancel"; the serving side then sends events,
// each one value (or an error), until the stream is cancelled or ended.
// Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/module_messages/method_channel.h"

namespace common::module_messages {

// Where a stream handler sends its events. Once the stream is cancelled (or a
// new "listen" replaced it) the sink drops everything sent to it.
class EventSink {
 public:
  EventSink(BinaryMessenger& messenger, std::string channel, std::shared_ptr<const bool> active);

  void success(const Value& event);
  void error(std::string code, std::string message, std::optional<Value> details = std::nullopt);
  void endOfStream();

 private:
  BinaryMessenger& messenger_;
  std::string channel_;
  std::shared_ptr<const bool> active_;
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // A returned error is the answer to "listen", and the stream does not start.
  virtual std::optional<MethodError> onListen(const Value& argument, std::unique_ptr<EventSink> events) = 0;
  virtual std::optional<MethodError> onCancel(const Value& argument) = 0;
};

// The serving side of an event channel.
class EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name);
  // Serves "listen" and "cancel" with the handler; nullptr stops serving. A
  // second "listen" while a stream runs cancels the first before starting.
  void setStreamHandler(std::shared_ptr<StreamHandler> handler);

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

struct EventHandlers {
  std::function<void(const Value& event)> on_event;
  std::function<void(const MethodError& error)> on_error;
  std::function<void()> on_done;
};

// The listening side of an event channel.
class EventStream {
 public:
  EventStream(BinaryMessenger& messenger, std::string name);
  // Starts receiving events; an error answer to "listen" removes the handlers.
  void listen(const Value& argument, EventHandlers handlers, ReplyCallback on_reply = {});
  // Stops receiving at once (later events are dropped), then asks the other
  // side to cancel.
  void cancel(const Value& argument = {}, ReplyCallback on_reply = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace common::module_messages
