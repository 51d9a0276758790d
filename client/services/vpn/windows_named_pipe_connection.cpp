/*
 * Carries commands to the supervisor as JSON text and hands its status events on twice, raw and
 * decoded. The loss of the pipe can be noticed by the host's error event or by the timer's check;
 * both end in reportPipeLoss, where listening_ lets just the first one through. The watch
 * coroutines wait for replies during which the connection may be stopped or destroyed, so they
 * look at alive_ before they touch members again.
 */
#include "client/services/vpn/windows_named_pipe_connection.h"

#include <stdexcept>

#include "client/services/vpn/platform_call.h"
#include "client/services/vpn/uncaught_error.h"
#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"
#include "common/protocol/json_keys.h"

namespace app {

using common::module_messages::MethodError;
using common::module_messages::MethodReply;
using common::module_messages::Value;

namespace {

// Made outside the coroutine: GCC 12 cannot take string literals in a braced
// JSON initializer inside one.
std::string pipeDisconnectedMessage() {
  return nlohmann::json{{common::protocol::keys::kUpdateType, kPipeDisconnectedUpdate}}.dump();
}

}  // namespace

WindowsNamedPipeConnection::WindowsNamedPipeConnection(common::module_messages::BinaryMessenger& messenger,
                                                       std::chrono::milliseconds watch_interval)
    : messenger_(messenger), status_stream_(messenger, kStatusPipeChannel) {
  // Only the interval is set here; the timer first runs when watchForPipeDisconnection has seen an
  // open pipe.
  watch_timer_.setInterval(watch_interval);
  QObject::connect(&watch_timer_, &QTimer::timeout, [this] { checkPipe(); });
}

WindowsNamedPipeConnection::~WindowsNamedPipeConnection() { stopListening(); }

QCoro::Task<> WindowsNamedPipeConnection::init() { co_await startListening(); }

QCoro::Task<> WindowsNamedPipeConnection::startListening() {
  listening_ = true;
  common::module_messages::EventHandlers handlers{
      [this](const Value& event) {
        // Events that are not strings are dropped without a log line.
        if (const auto* text = event.get<std::string>()) addMessage(*text);
      },
      [this](const MethodError& error) {
        UiLogging::log("Error in status stream: " + platformErrorText(error));
        // The host says the service closed the pipe: no need to wait for the
        // next check, which a command reopening the pipe would fool.
        if (error.code == kPipeClosedCode) reportPipeLoss();
      },
      [] { UiLogging::log("Status stream closed"); },
  };
  status_stream_.listen(Value(), std::move(handlers), [](const MethodReply& reply) {
    // The stream did not start; the start-up sequence retries through the
    // command it sends next, which fails the same way.
    if (const auto* error = std::get_if<MethodError>(&reply)) {
      reportUncaughtError(platformErrorText(*error) + " while activating platform stream on channel " +
                          kStatusPipeChannel);
    }
  });
  // Not awaited, so startListening completes without waiting for the host's answer about the pipe.
  watchForPipeDisconnection();
  co_return;
}

void WindowsNamedPipeConnection::stopListening() {
  watch_timer_.stop();
  if (!listening_) return;
  // Cleared before the cancel request goes out, so a repeated call, from the destructor for
  // instance, sends no second one.
  listening_ = false;
  status_stream_.cancel(Value(), [](const MethodReply& reply) {
    if (const auto* error = std::get_if<MethodError>(&reply)) {
      UiLogging::log("Error stopping listener: " + platformErrorText(*error));
    }
  });
}

QCoro::Task<bool> WindowsNamedPipeConnection::isConnected() {
  try {
    Value answer = co_await callPlatformMethod(messenger_, kCommandPipeChannel, "pipe.isConnected");
    const bool* connected = answer.get<bool>();
    co_return connected != nullptr&&* connected;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<> WindowsNamedPipeConnection::sendCommand(nlohmann::ordered_json command) {
  std::string text = command.dump();
  try {
    co_await callPlatformMethod(messenger_, kCommandPipeChannel, "pipe.sendCommand", Value(std::move(text)));
  } catch (const std::exception& e) {
    UiLogging::log(std::string("Error in JSON command: ") + e.what());
    throw;
  }
}

void WindowsNamedPipeConnection::addMessage(const std::string& text) {
  // The raw stream gets the text before it is parsed, so "[1]" arrives there although the JSON
  // stream gets an error for it.
  messages_.add(text);
  try {
    auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::invalid_argument("message is not a JSON object");
    json_messages_.add(std::move(json));
  } catch (const std::exception& e) {
    UiLogging::log(std::string("Error parsing JSON message: ") + e.what());
    json_messages_.addError(std::make_exception_ptr(AppError(e.what())));
  }
}

QCoro::Task<> WindowsNamedPipeConnection::watchForPipeDisconnection() {
  std::weak_ptr<int> alive = alive_;
  const bool connected = co_await isConnected();
  // listening_ may have been cleared while the answer was pending; starting the timer then would
  // leave a watch running after the stop.
  if (alive.expired() || !connected || !listening_) co_return;
  watch_timer_.start();
}

QCoro::Task<> WindowsNamedPipeConnection::checkPipe() {
  // An answer slower than the interval would otherwise let timer ticks pile up overlapping checks.
  if (checking_) co_return;
  checking_ = true;
  std::weak_ptr<int> alive = alive_;
  const bool connected = co_await isConnected();
  if (alive.expired()) co_return;
  checking_ = false;
  // An inactive timer means that listening ended during the call, so a closed pipe is no longer
  // news.
  if (connected || !watch_timer_.isActive()) co_return;
  reportPipeLoss();
}

void WindowsNamedPipeConnection::reportPipeLoss() {
  if (!listening_) return;
  // Stopping first clears listening_, so whoever receives the message finds the link already
  // stopped, and a second report returns early.
  stopListening();
  addMessage(pipeDisconnectedMessage());
}

}  // namespace app
