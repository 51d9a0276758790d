// The vocabulary of the service protocol, shared by the service and the
// client: action names, update types, state texts, and the records that
// requests and updates carry. Plain values, copied freely.
#pragma once

#include <string>
#include <vector>

namespace common::protocol {

inline constexpr const char* kActionConnect = "vpn.connect";
inline constexpr const char* kActionDisconnect = "vpn.disconnect";
inline constexpr const char* kActionSetTrustedNetworks = "trustedNetworks.set";
inline constexpr const char* kActionRequestCurrentState = "vpn.requestCurrentState";

// A DNS server or an exit node: the two share their five fields. Every field
// has its empty default, so a record may be written with its first fields only.
struct DnsServer {
  std::string public_ip = {};
  std::string nebula_ip = {};
  std::string region = {};
  std::string number = {};
  std::string name = {};
  bool operator==(const DnsServer&) const = default;
};
using ExitNode = DnsServer;

struct TrustedNetwork {
  std::string name = {};
  std::vector<std::string> gateway_macs = {};
  std::vector<std::string> dns_servers = {};
  std::vector<std::string> test_hosts = {};
  bool operator==(const TrustedNetwork&) const = default;
};

struct PrimaryGatewayInfo {
  std::string ssid = {};
  std::string mac = {};
  std::string label = {};
  // All three fields empty: nothing is known of the gateway.
  bool empty() const { return ssid.empty() && mac.empty() && label.empty(); }
  bool operator==(const PrimaryGatewayInfo&) const = default;
};

struct UiRequest {
  std::string action = {};
  std::string config_yaml = {};
  std::vector<DnsServer> dns_servers = {};
  ExitNode exit_node = {};
  std::vector<TrustedNetwork> trusted_networks = {};
  std::vector<std::string> split_tunnel_cidrs = {};
  bool operator==(const UiRequest&) const = default;
};

struct UiStatusUpdate {
  std::string source = {};
  std::string iso8601_time = {};
  std::string update_type = {};
  std::string data = {};
  bool operator==(const UiStatusUpdate&) const = default;
};

inline constexpr const char* kSourceSupervisor = "supervisor";

// Update types.
inline constexpr const char* kUpdateIpAddress = "ipAddress";
inline constexpr const char* kUpdateCurrentState = "currentState";
inline constexpr const char* kUpdateSupervisorLogFilePath = "supervisorLogFilePath";
inline constexpr const char* kUpdateNebulaStartMsSinceEpoch = "nebulaStartMsSinceEpoch";
inline constexpr const char* kUpdatePrimaryGateway = "primaryGateway";
inline constexpr const char* kUpdateTrustedNetworks = "trustedNetworks";
inline constexpr const char* kUpdateNebulaVersion = "nebulaVersion";
inline constexpr const char* kUpdateNebulaLogFilePath = "nebulaLogFilePath";

// State texts.
inline constexpr const char* kStateNotConnected = "not connected";
inline constexpr const char* kStateConnecting = "connecting";
inline constexpr const char* kStateConnected = "connected";
inline constexpr const char* kStateDisconnecting = "disconnecting";
inline constexpr const char* kStateTrustedNetwork = "trusted network";
inline constexpr const char* kStateTunnelUnavailable = "tunnel unavailable";
inline constexpr const char* kStateReconnecting = "reconnecting";
inline constexpr const char* kStateNoNetworkAvailable = "no network available";

}  // namespace common::protocol
