/*
 * Turns a callback-style channel call into a coroutine. The reply handler completes a Completer,
 * the coroutine awaits it, and the kind of reply decides between returning the value and throwing.
 */
#include "client/services/vpn/platform_call.h"

#include <variant>

#include "client/services/vpn/completer.h"
#include "common/channels/method_channel.h"

namespace app {

using common::channels::MethodError;
using common::channels::MethodReply;
using common::channels::NotImplemented;
using common::channels::Value;

// The base text is built from copies of code and message before the members take them by move;
// moving earlier would leave the text empty.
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

QCoro::Task<Value> callPlatformMethod(common::channels::BinaryMessenger& messenger, std::string channel,
                                      std::string method, Value argument) {
  // The handler's copy shares its state with this one, so a reply that comes before the co_await
  // is kept and then taken without suspending.
  Completer<MethodReply> reply;
  common::channels::MethodChannel(messenger, channel)
      .invokeMethod(method, argument, [reply](const MethodReply& r) mutable { reply.complete(r); });
  MethodReply answer = co_await reply;
  if (auto* value = std::get_if<Value>(&answer)) co_return std::move(*value);
  if (auto* error = std::get_if<MethodError>(&answer)) throw PlatformException(error->code, error->message);
  // A reply that is neither a value nor an error means the host does not serve the method.
  throw MissingPluginException(method, channel);
}

}  // namespace app
