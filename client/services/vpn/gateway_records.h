// The service protocol's TrustedNetwork and PrimaryGatewayInfo as the client
// reads and writes them, and the decoding of the "trustedNetworks" and
// "primaryGateway" update data, which never fails: malformed data gives the
// empty value and a log line. Plain values; pure functions but for the log.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace app {

struct TrustedNetwork {
  std::string name = {};
  std::vector<std::string> gatewayMacs = {};
  std::vector<std::string> dnsServers = {};
  std::vector<std::string> testHosts = {};

  // A name that is not text is empty; a list that is not an array is empty,
  // and only its text elements are kept.
  static TrustedNetwork fromJson(const nlohmann::json& json);
  // "name" always; the lists only when not empty, in this order.
  nlohmann::ordered_json toJson() const;

  bool operator==(const TrustedNetwork&) const = default;
};

struct PrimaryGatewayInfo {
  std::string ssid = {};
  std::string mac = {};
  std::string label = {};

  // Each key when present and text, else empty.
  static PrimaryGatewayInfo fromJson(const nlohmann::json& json);
  // All three fields empty: nothing is known of the gateway.
  bool empty() const { return ssid.empty() && mac.empty() && label.empty(); }

  bool operator==(const PrimaryGatewayInfo&) const = default;
};

// `data` is the update's "data" value, nullptr when absent.
std::vector<TrustedNetwork> decodeTrustedNetworks(const nlohmann::json* data);
PrimaryGatewayInfo decodePrimaryGateway(const nlohmann::json* data);

}  // namespace app
