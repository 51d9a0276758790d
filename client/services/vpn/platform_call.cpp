/*
 * Turns a callback-style method call into a coroutine. The request goes out with a callback that
 * completes a Completer, the coroutine waits on it, and the kind of reply then decides between
 * returning the value and throwing one of the two exceptions.
 */
#include "client/services/vpn/platform_call.h"

#include <variant>

#include "client/services/vpn/completer.h"
#include "common/module_messages/method_channel.h"

namespace app {

using common::module_messages::MethodError;
using common::module_messages::MethodReply;
using common::module_messages::NotImplemented;
using common::module_messages::Value;

// The base is initialized before the members, so the text is built from code and message while
// they are still whole; the moves come after.
PlatformException::PlatformException(std::string code, std::string message)
    : AppError(platformErrorText(MethodError{code, message, std::nullopt})),
      code_(std::move(code)),
      message_(std::move(message)) {}

MissingPluginException::MissingPluginException(const std::string& method, const std::string& channel)
    : AppError("MissingPluginException(No implementation found for method " + method + " on channel " + channel + ")") {
}

std::string platformErrorText(const MethodError& error) {
  return "PlatformException(" + error.code + ", " + error.message + ")";
}

QCoro::Task<Value> callPlatformMethod(common::module_messages::BinaryMessenger& messenger, std::string channel,
                                      std::string method, Value argument) {
  // The callback captures its own copy, so it holds no reference into this coroutine's frame.
  Completer<MethodReply> reply;
  common::module_messages::MethodChannel(messenger, channel)
      .invokeMethod(method, argument, [reply](const MethodReply& r) mutable { reply.complete(r); });
  MethodReply answer = co_await reply;
  if (auto* value = std::get_if<Value>(&answer)) co_return std::move(*value);
  if (auto* error = std::get_if<MethodError>(&answer)) throw PlatformException(error->code, error->message);
  // Reached when the reply holds neither a value nor an error.
  throw MissingPluginException(method, channel);
}

}  // namespace app
