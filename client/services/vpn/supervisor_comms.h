// The client's link to the supervisor service: a command sender and the
// service's status messages as raw texts and as decoded JSON objects.
// UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <string>

#include "client/utils/broadcast.h"

namespace app {

class SupervisorComms {
 public:
  virtual ~SupervisorComms() = default;

  virtual QCoro::Task<> init() = 0;
  virtual QCoro::Task<> startListening() = 0;
  virtual void stopListening() = 0;
  // False on any failure.
  virtual QCoro::Task<bool> isConnected() = 0;
  // Sends the command as JSON text, keys in insertion order. A failure is
  // logged and raised to the caller unchanged.
  virtual QCoro::Task<> sendCommand(nlohmann::ordered_json command) = 0;

  virtual const Broadcast<std::string>& messageStream() const = 0;
  // A message that is not a JSON object arrives as an error event.
  virtual const Broadcast<nlohmann::json>& jsonMessageStream() const = 0;

  // Sends {"action": action}.
  QCoro::Task<> sendAction(std::string action);
};

}  // namespace app
