/*
 * Translates between the backend interface and the supervisor link's JSON messages. Requests are
 * built by helpers outside the coroutines, logged, then sent as one command. In the other
 * direction, the subscription made in init passes each message to handleMessage, which picks a
 * branch by update type, checks the data's kind and emits on the outputs. A start time instead
 * goes to the base class. Requests do not touch the outputs themselves; what they change shows up
 * when the service reports it.
 */
#include "client/services/vpn/remote_vpn_backend.h"

#include <charconv>

#include "client/services/nebula_config/nebula_config_generator.h"
#include "client/services/vpn/uncaught_error.h"
#include "client/services/vpn/windows_named_pipe_connection.h"
#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"
#include "common/protocol/json_codec.h"
#include "common/protocol/json_keys.h"

namespace app {
namespace {

namespace protocol = common::protocol;
namespace keys = common::protocol::keys;

// The data as the log shows it: a text as it is, anything else as JSON.
std::string shown(const nlohmann::json* data) {
  if (data == nullptr || data->is_null()) return "null";
  return data->is_string() ? data->get<std::string>() : data->dump();
}

// Names the kind for the log, so that the text "3" and the number 3 can be told apart. The integer
// test must come before is_number, which is true for integers as well.
std::string kindOf(const nlohmann::json* data) {
  if (data == nullptr || data->is_null()) return "Null";
  if (data->is_string()) return "String";
  if (data->is_boolean()) return "bool";
  if (data->is_number_integer()) return "int";
  if (data->is_number()) return "double";
  if (data->is_array()) return "List";
  return "Map";
}

// Points into the JSON value without copying, so the result is valid only as long as the message
// is. Absent data, null and other kinds all give nullptr.
const std::string* textOf(const nlohmann::json* data) {
  return data != nullptr && data->is_string() ? data->get_ptr<const std::string*>() : nullptr;
}

// A decimal integer text with an optional sign, nothing else.
std::optional<std::int64_t> decimalOf(const nlohmann::json* data) {
  const std::string* text = textOf(data);
  if (text == nullptr || text->empty()) return std::nullopt;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over first.
  if (*begin == '+') ++begin;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Requiring ptr to reach the end rejects trailing characters: "12abc" parses 12 and stops at
  // "a". A number too large for 64 bits fails through ec.
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

// Built outside the coroutines: GCC 12 cannot take string literals in a
// braced JSON initializer inside a coroutine.
nlohmann::ordered_json connectRequest(const ConnectionInfo& info) {
  // The cast gives null both for a missing network and for one of another type, so one check
  // covers the two.
  auto network = std::dynamic_pointer_cast<NebulaNetwork>(info.network);
  if (!network) throw AppError("Cannot connect: no Nebula network is chosen");
  nlohmann::ordered_json dns_servers = protocol::dnsServersJson(network->dnsServersList());
  // The ordered JSON type keeps the keys in the order written here, and the tests compare that
  // order.
  return {
      {keys::kAction, protocol::kActionConnect},
      {keys::kConfig, NebulaConfigGenerator::generateYamlConfig(*network, info.exitNode)},
      {keys::kDnsServers, std::move(dns_servers)},
      {keys::kExitNode, info.exitNode ? protocol::dnsServerJson(*info.exitNode) : nlohmann::ordered_json(nullptr)},
      {keys::kSplitTunnelCidrs, nlohmann::ordered_json(network->splitTunnelCidrs)},
  };
}

nlohmann::ordered_json trustedNetworksRequest(const std::vector<TrustedNetwork>& networks) {
  return {{keys::kAction, protocol::kActionSetTrustedNetworks},
          {keys::kTrustedNetworks, protocol::trustedNetworksJson(networks)}};
}

}  // namespace

RemoteVpnBackend::RemoteVpnBackend(std::unique_ptr<SupervisorComms> comms, EpochMsClock now)
    : VpnBackend(std::move(now)), comms_(std::move(comms)) {}

QCoro::Task<> RemoteVpnBackend::init(VpnOutputs& outputs) {
  // handleMessage dereferences outputs(), so the base must be set up before any message can
  // arrive; listening therefore starts last.
  co_await VpnBackend::init(outputs);
  co_await comms_->init();
  UiLogging::log("Initialized SupervisorComms for RemoteVpnBackend. Starting listening.");
  // The handler captures this. messages_ is declared after comms_, so on destruction the
  // subscription goes before the link it listens to.
  messages_ = comms_->jsonMessageStream().listen([this](const nlohmann::json& message) { handleMessage(message); });
}

QCoro::Task<> RemoteVpnBackend::connect(ConnectionInfo info) {
  // Built before anything is logged or sent, so a missing network ends the call with an exception
  // and no command.
  nlohmann::ordered_json request = connectRequest(info);
  // The configuration holds the private key.
  nlohmann::ordered_json shown_request = request;
  // Erased from the copy only; the request that is sent keeps its configuration.
  shown_request.erase(keys::kConfig);
  UiLogging::log("Sending vpn.connect command " + shown_request.dump());
  co_await comms_->sendCommand(std::move(request));
}

QCoro::Task<> RemoteVpnBackend::disconnect() {
  UiLogging::log("Sending vpn.disconnect");
  co_await comms_->sendAction(protocol::kActionDisconnect);
}

QCoro::Task<> RemoteVpnBackend::requestCurrentState() {
  UiLogging::log("Sending vpn.requestCurrentState");
  co_await comms_->sendAction(protocol::kActionRequestCurrentState);
}

QCoro::Task<> RemoteVpnBackend::setTrustedNetworks(std::vector<TrustedNetwork> networks) {
  UiLogging::log("Sending trustedNetworks.set with " + std::to_string(networks.size()) + " entries");
  co_await comms_->sendCommand(trustedNetworksRequest(networks));
}

void RemoteVpnBackend::handleMessage(const nlohmann::json& message) {
  auto type_it = message.find(keys::kUpdateType);
  // A message without a textual update type is dropped without a log line, and so is one whose
  // type matches no branch below.
  if (type_it == message.end() || !type_it->is_string()) return;
  const std::string& type = type_it->get_ref<const std::string&>();
  auto data_it = message.find(keys::kData);
  const nlohmann::json* data = data_it != message.end() ? &*data_it : nullptr;
  VpnOutputs& out = *outputs();

  if (type == protocol::kUpdateCurrentState) {
    UiLogging::log("Received currentState message: " + shown(data) + " (" + kindOf(data) + ")");
    const std::string* text = textOf(data);
    // Returning here leaves the last known state in place instead of showing an error state. Text
    // that names no known state does not stop here: it goes on to fromServiceText.
    if (text == nullptr) {
      reportUncaughtError("currentState data is not text: " + shown(data));
      return;
    }
    out.emitState(VpnState::fromServiceText(*text));
  } else if (type == protocol::kUpdateIpAddress) {
    UiLogging::log("Received ipAddress: " + shown(data));
    const std::string* text = textOf(data);
    // Absent or null data is a valid report that there is no address and is emitted as such; only
    // a value of another kind is an error.
    if (text == nullptr && data != nullptr && !data->is_null()) {
      reportUncaughtError("ipAddress data is not text: " + shown(data));
      return;
    }
    out.emitIp(text != nullptr ? std::optional<std::string>(*text) : std::nullopt);
  } else if (type == protocol::kUpdateNebulaStartMsSinceEpoch) {
    // The service sends the time as text, so the JSON number 5 is refused just like "12abc".
    auto ms = decimalOf(data);
    if (!ms) {
      reportUncaughtError("nebulaStartMsSinceEpoch data is not a decimal integer: " + shown(data));
      return;
    }
    UiLogging::log("Received nebulaStartMsSinceEpoch: " + std::to_string(*ms));
    // Zero is passed on like any other time; it stops the elapsed-time clock.
    setConnectedMsSinceEpoch(*ms);
  } else if (type == protocol::kUpdateNebulaLogFilePath || type == protocol::kUpdateSupervisorLogFilePath ||
             type == protocol::kUpdateNebulaVersion) {
    UiLogging::log("Received " + type + ": " + shown(data));
    const std::string* text = textOf(data);
    if (text == nullptr) {
      reportUncaughtError(type + " data is not text: " + shown(data));
      return;
    }
    if (type == protocol::kUpdateNebulaLogFilePath) {
      out.emitNebulaLogFilePath(*text);
    } else if (type == protocol::kUpdateSupervisorLogFilePath) {
      out.emitSupervisorLogFilePath(*text);
    } else {
      out.emitNebulaVersion(*text);
    }
  } else if (type == protocol::kUpdateTrustedNetworks) {
    // Malformed data decodes to an empty list, which is still emitted and replaces the list held
    // until then.
    auto networks = decodeTrustedNetworks(data);
    UiLogging::log("Received trustedNetworks: " + std::to_string(networks.size()) + " entries");
    out.emitTrustedNetworks(std::move(networks));
  } else if (type == protocol::kUpdatePrimaryGateway) {
    auto gateway = decodePrimaryGateway(data);
    UiLogging::log("Received primaryGateway: ssid=\"" + gateway.ssid + "\" mac=\"" + gateway.mac + "\" label=\"" +
                   gateway.label + "\"");
    out.emitPrimaryGateway(std::move(gateway));
  } else if (type == kPipeDisconnectedUpdate) {
    // The data is not looked at; the type alone changes the state.
    UiLogging::log("Received __PIPE_DISCONNECTED__ signal");
    out.emitState(VpnState::commsDisconnected());
  }
}

}  // namespace app
