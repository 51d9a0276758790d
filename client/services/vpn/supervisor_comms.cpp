/*
 * Wraps an action name in a one-field JSON object and hands it to sendCommand, whose failures
 * reach the awaiting caller.
 */
#include "client/services/vpn/supervisor_comms.h"

#include "common/protocol/json_keys.h"

namespace app {

namespace {

nlohmann::ordered_json actionCommand(std::string action) {
  return {{common::protocol::keys::kAction, std::move(action)}};
}

}  // namespace

QCoro::Task<> SupervisorComms::sendAction(std::string action) {
  co_await sendCommand(actionCommand(std::move(action)));
}

}  // namespace app
