/*
 * Sends method calls over a binary messenger and brings back their answers. A call is encoded,
 * sent under the channel's name, decoded on arrival and passed to the handler with a MethodResult
 * that owns the binary reply. The result encodes one answer, which replyFromBytes decodes for the
 * caller. Bytes that cannot be decoded become the error "decode_failed" on either side.
 */
#include "common/module_messages/method_channel.h"

#include <utility>

namespace common::module_messages {

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

// Leaves the source empty, so its destructor sends nothing for a call it no longer owns.
MethodResult::MethodResult(MethodResult&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}

MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
  if (this != &other) {
    // The call held so far gets its answer before its reply is overwritten.
    if (reply_) reply(NotImplemented{});
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

MethodResult::~MethodResult() {
  if (reply_) reply(NotImplemented{});
}

void MethodResult::success(Value value) { reply(std::move(value)); }

void MethodResult::error(std::string code, std::string message, std::optional<Value> details) {
  reply(MethodError{std::move(code), std::move(message), std::move(details)});
}

void MethodResult::notImplemented() { reply(NotImplemented{}); }

void MethodResult::reply(const MethodReply& reply) {
  if (!reply_) return;
  // Emptied before sending, so an answer made from inside send finds no reply and is dropped.
  auto send = std::move(reply_);
  reply_ = nullptr;
  send(encodeReply(reply));
}

MethodReply replyFromBytes(const Bytes& bytes) {
  auto decoded = decodeReply(bytes);
  if (!decoded) return MethodError{"decode_failed", decoded.error().message(), std::nullopt};
  return std::move(*decoded);
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
  if (!handler) {
    messenger_.setHandler(name_, nullptr);
    return;
  }
  messenger_.setHandler(name_, [handler = std::move(handler)](const Bytes& message, BinaryReply reply) {
    auto call = decodeMethodCall(message);
    MethodResult result(std::move(reply));
    if (!call) {
      result.error("decode_failed", call.error().message());
      return;
    }
    handler(*call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, const Value& argument, ReplyCallback on_reply) {
  BinaryReply binary;
  if (on_reply) {
    binary = [on_reply = std::move(on_reply)](const Bytes& bytes) { on_reply(replyFromBytes(bytes)); };
  }
  messenger_.send(name_, encodeMethodCall(MethodCall{method, argument}), std::move(binary));
}

}  // namespace common::module_messages
