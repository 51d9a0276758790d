#include "common/module_messages/messenger.h"

namespace common::module_messages {

void BinaryMessenger::setHandler(const std::string& channel, BinaryHandler handler) {
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

void BinaryMessenger::send(const std::string& channel, const Bytes& message, BinaryReply on_reply) {
  peer_->deliver(channel, message, std::move(on_reply));
}

void BinaryMessenger::deliver(const std::string& channel, const Bytes& message, BinaryReply on_reply) {
  auto it = handlers_.find(channel);
  if (it == handlers_.end()) {
    if (on_reply) on_reply({});
    return;
  }
  // A copy, because the handler may replace itself while it runs.
  BinaryHandler handler = it->second;
  // The receiver gets its own copy of the bytes, never the sender's buffer.
  Bytes copy = message;
  handler(copy, on_reply ? std::move(on_reply) : BinaryReply([](const Bytes&) {}));
}

Messenger::Messenger() {
  host_.peer_ = &client_;
  client_.peer_ = &host_;
}

}  // namespace common::module_messages
