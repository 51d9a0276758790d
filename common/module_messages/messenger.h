// The message connection between the host and the client module: two
// endpoints joined back to back. What one endpoint sends on a channel name
// reaches the handler the other endpoint set for that name, as bytes.
// Window thread only: handlers run on the thread that sends.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/module_messages/value.h"

namespace common::module_messages {

using BinaryReply = std::function<void(const Bytes& reply)>;
using BinaryHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class BinaryMessenger {
 public:
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sets (or, with an empty handler, removes) this side's handler of a channel.
  void setHandler(const std::string& channel, BinaryHandler handler);
  // Hands the message to the other side's handler of the channel. With no
  // handler there, `on_reply` gets the empty reply ("not implemented").
  // `on_reply` may be empty when no answer is wanted.
  void send(const std::string& channel, const Bytes& message, BinaryReply on_reply = {});

 private:
  friend class Messenger;
  BinaryMessenger() = default;
  void deliver(const std::string& channel, const Bytes& message, BinaryReply on_reply);

  BinaryMessenger* peer_ = nullptr;
  std::map<std::string, BinaryHandler> handlers_;
};

class Messenger {
 public:
  Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  BinaryMessenger& hostSide() { return host_; }
  BinaryMessenger& clientSide() { return client_; }

 private:
  BinaryMessenger host_;
  BinaryMessenger client_;
};

}  // namespace common::module_messages
