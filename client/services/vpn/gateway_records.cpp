/*
 * Turns the JSON text carried as update data into trusted networks and the primary gateway. Each
 * decoder first settles the values that mean nothing is set, then parses the text inside a try
 * block and hands the objects to field readers that drop a value of the wrong kind instead of
 * failing. A wrong field thus costs just that field, while text that does not parse costs the
 * whole value.
 */
#include "client/services/vpn/gateway_records.h"

#include <stdexcept>

#include "client/utils/ui_logging.h"
#include "common/protocol/json_keys.h"

namespace app {
namespace {

namespace keys = common::protocol::keys;

// On a value that is not an object, find gives end(), so the result is empty rather than an
// exception.
std::vector<std::string> textsOf(const nlohmann::json& json, const char* key) {
  std::vector<std::string> texts;
  auto it = json.find(key);
  if (it == json.end() || !it->is_array()) return texts;
  for (const auto& element : *it) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::string textOf(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PrimaryGatewayInfo primaryGatewayFromJson(const nlohmann::json& json) {
  return PrimaryGatewayInfo{textOf(json, keys::kSsid), textOf(json, keys::kMac), textOf(json, keys::kLabel)};
}

// The data as it stood in the update, for the failure line.
std::string shownData(const nlohmann::json& data) { return data.is_string() ? data.get<std::string>() : data.dump(); }

}  // namespace

TrustedNetwork trustedNetworkFromJson(const nlohmann::json& json) {
  return TrustedNetwork{textOf(json, keys::kName), textsOf(json, keys::kGatewayMacs), textsOf(json, keys::kDnsServers),
                        textsOf(json, keys::kTestHosts)};
}

std::vector<TrustedNetwork> decodeTrustedNetworks(const nlohmann::json* data) {
  // Returns before the try block because parse throws on empty text, which would log a failure for
  // a value that is merely unset.
  if (data == nullptr || data->is_null() || (data->is_string() && data->get<std::string>().empty())) return {};
  try {
    if (!data->is_string()) throw std::invalid_argument("data is not text");
    auto parsed = nlohmann::json::parse(data->get<std::string>());
    std::vector<TrustedNetwork> networks;
    // JSON of another shape gives an empty list without a log line; decodePrimaryGateway throws in
    // the same case.
    if (!parsed.is_array()) return networks;
    for (const auto& element : parsed) {
      if (element.is_object()) networks.push_back(trustedNetworkFromJson(element));
    }
    return networks;
  } catch (const std::exception& e) {
    UiLogging::log("Failed to parse trustedNetworks data \"" + shownData(*data) + "\": " + e.what());
    return {};
  }
}

PrimaryGatewayInfo decodePrimaryGateway(const nlohmann::json* data) {
  if (data == nullptr || data->is_null() || (data->is_string() && data->get<std::string>().empty())) return {};
  try {
    if (!data->is_string()) throw std::invalid_argument("data is not text");
    auto parsed = nlohmann::json::parse(data->get<std::string>());
    // Without this check "[1,2]" would read as a gateway with three empty fields and leave no log
    // line.
    if (!parsed.is_object()) throw std::invalid_argument("data is not a JSON object");
    return primaryGatewayFromJson(parsed);
  } catch (const std::exception& e) {
    UiLogging::log("Failed to parse primaryGateway data \"" + shownData(*data) + "\": " + e.what());
    return {};
  }
}

}  // namespace app
