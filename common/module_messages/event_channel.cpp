/*
 * Runs event streams over a messenger, with both directions sharing one channel name. EventStream
 * sends "listen" or "cancel" as a method call; EventChannel decodes it, calls the StreamHandler
 * and answers. Events travel back as separate messages from an EventSink, which checks a flag
 * shared with the channel before each send. Clearing that flag is what silences a sink, even one
 * the handler still holds.
 */
#include "common/module_messages/event_channel.h"

namespace common::module_messages {

EventSink::EventSink(BinaryMessenger& messenger, std::string channel, std::shared_ptr<const bool> active)
    : messenger_(messenger), channel_(std::move(channel)), active_(std::move(active)) {}

void EventSink::success(const Value& event) {
  if (*active_) messenger_.send(channel_, encodeReply(event));
}

void EventSink::error(std::string code, std::string message, std::optional<Value> details) {
  if (*active_) {
    messenger_.send(channel_, encodeReply(MethodError{std::move(code), std::move(message), std::move(details)}));
  }
}

void EventSink::endOfStream() {
  // The empty message ends the stream on the listening side.
  if (*active_) messenger_.send(channel_, {});
}

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void EventChannel::setStreamHandler(std::shared_ptr<StreamHandler> handler) {
  if (!handler) {
    messenger_.setHandler(name_, nullptr);
    return;
  }
  // Two levels on purpose. The outer pointer is shared by all copies of the lambda, and the
  // messenger copies it for each delivery, so they agree on the current stream. The inner flag
  // belongs to one stream: a new "listen" installs a fresh one, and the old sink keeps its own,
  // now false.
  auto active = std::make_shared<std::shared_ptr<bool>>();
  messenger_.setHandler(name_, [&messenger = messenger_, name = name_, handler, active](const Bytes& message,
                                                                                     BinaryReply reply) {
    auto call = decodeMethodCall(message);
    MethodResult result(std::move(reply));
    if (!call) {
      result.error("decode_failed", call.error().message());
      return;
    }
    bool running = *active && **active;
    if (call->method == "listen") {
      if (running) {
        **active = false;
        // The old flag is already false here, so whatever the handler sends while cancelling is
        // dropped. Its returned error is ignored, and the new stream starts anyway.
        handler->onCancel(Value());
      }
      *active = std::make_shared<bool>(true);
      // The flag is true before onListen runs, so the handler may send events from inside it;
      // those arrive before the answer to "listen".
      auto sink = std::make_unique<EventSink>(messenger, name, *active);
      if (auto err = handler->onListen(call->argument, std::move(sink))) {
        **active = false;
        result.error(err->code, err->message, err->details);
        return;
      }
      result.success();
    } else if (call->method == "cancel") {
      if (!running) {
        result.error("error", "No active stream to cancel");
        return;
      }
      **active = false;
      // An error from onCancel is reported, but the stream stays stopped because its flag was
      // cleared first.
      if (auto err = handler->onCancel(call->argument)) {
        result.error(err->code, err->message, err->details);
        return;
      }
      result.success();
    } else {
      result.notImplemented();
    }
  });
}

EventStream::EventStream(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void EventStream::listen(const Value& argument, EventHandlers handlers, ReplyCallback on_reply) {
  // Set before "listen" is sent, because delivery is synchronous and events can arrive during that
  // send.
  messenger_.setHandler(name_, [handlers = std::move(handlers)](const Bytes& message, BinaryReply) {
    // Tested before decoding, since an empty message marks the end of the stream here and not a
    // reply.
    if (message.empty()) {
      if (handlers.on_done) handlers.on_done();
      return;
    }
    MethodReply event = replyFromBytes(message);
    if (const auto* v = std::get_if<Value>(&event)) {
      if (handlers.on_event) handlers.on_event(*v);
    } else if (const auto* e = std::get_if<MethodError>(&event)) {
      if (handlers.on_error) handlers.on_error(*e);
    }
  });
  // The callback captures the messenger and a copy of the name instead of this, so a late answer
  // does not need the EventStream to exist still.
  messenger_.send(name_, encodeMethodCall(MethodCall{"listen", argument}),
                  [&messenger = messenger_, name = name_, on_reply = std::move(on_reply)](const Bytes& bytes) {
                    MethodReply reply = replyFromBytes(bytes);
                    if (!std::holds_alternative<Value>(reply)) messenger.setHandler(name, nullptr);
                    if (on_reply) on_reply(reply);
                  });
}

void EventStream::cancel(const Value& argument, ReplyCallback on_reply) {
  messenger_.setHandler(name_, nullptr);
  BinaryReply binary;
  // Without a callback, binary stays empty and the messenger supplies a reply that does nothing.
  if (on_reply) {
    binary = [on_reply = std::move(on_reply)](const Bytes& bytes) { on_reply(replyFromBytes(bytes)); };
  }
  messenger_.send(name_, encodeMethodCall(MethodCall{"cancel", argument}), std::move(binary));
}

}  // namespace common::module_messages
