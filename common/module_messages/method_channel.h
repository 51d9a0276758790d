// Named method channels over a BinaryMessenger: a call is a method name and
// one value; the answer is a success value, an error (code, message, optional
// details) or "not implemented". Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/module_messages/codec.h"
#include "common/module_messages/messenger.h"

namespace common::module_messages {

// The one answer a handler gives to a call; it may answer later, on the same
// thread. Answering twice is ignored; dropping it unanswered answers "not
// implemented", so a caller never waits forever.
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply);
  MethodResult(MethodResult&& other) noexcept;
  MethodResult& operator=(MethodResult&& other) noexcept;
  ~MethodResult();

  void success(Value value = {});
  void error(std::string code, std::string message, std::optional<Value> details = std::nullopt);
  void notImplemented();

 private:
  void reply(const MethodReply& reply);
  BinaryReply reply_;
};

using MethodHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using ReplyCallback = std::function<void(const MethodReply& reply)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }
  // Serves calls arriving on this channel; an empty handler stops serving.
  void setMethodCallHandler(MethodHandler handler);
  // Calls the other side; `on_reply` may be empty. A reply that cannot be
  // decoded arrives as the error "decode_failed".
  void invokeMethod(const std::string& method, const Value& argument, ReplyCallback on_reply = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

// Turns a decoded binary answer into a MethodReply.
MethodReply replyFromBytes(const Bytes& bytes);

}  // namespace common::module_messages
