// Calls to the host's method channels as coroutines. A channel's error reply
// becomes a PlatformException that keeps the reply's code (callers retry on
// "PipeConnectionError", or look for "NO_CREDENTIALS" in the text); a method
// the host does not serve becomes a MissingPluginException. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <string>

#include "client/utils/app_error.h"
#include "common/module_messages/codec.h"
#include "common/module_messages/messenger.h"

namespace app {

class PlatformException : public AppError {
 public:
  PlatformException(std::string code, std::string message);
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string code_;
  std::string message_;
};

class MissingPluginException : public AppError {
 public:
  MissingPluginException(const std::string& method, const std::string& channel);
};

// The success value of the call; raises PlatformException or
// MissingPluginException otherwise.
QCoro::Task<common::module_messages::Value> callPlatformMethod(common::module_messages::BinaryMessenger& messenger,
                                                        std::string channel, std::string method,
                                                        common::module_messages::Value argument = {});

// The text a platform error shows in logs and messages.
std::string platformErrorText(const common::module_messages::MethodError& error);

}  // namespace app
