// The JSON keys of the protocol records, spelt once for the codec here and
// for the client's own tolerant readers, so a misspelt key fails to compile.
#pragma once

namespace common::protocol::keys {

// A request.
inline constexpr const char* kAction = "action";
inline constexpr const char* kConfig = "config";
inline constexpr const char* kDnsServers = "dnsServers";
inline constexpr const char* kExitNode = "exitNode";
inline constexpr const char* kTrustedNetworks = "trustedNetworks";
inline constexpr const char* kSplitTunnelCidrs = "splitTunnelCidrs";

// A status update.
inline constexpr const char* kSource = "source";
inline constexpr const char* kIso8601Time = "iso8601Time";
inline constexpr const char* kUpdateType = "updateType";
inline constexpr const char* kData = "data";

// A DNS server or exit node.
inline constexpr const char* kPublicIp = "public_ip";
inline constexpr const char* kNebulaIp = "nebula_ip";
inline constexpr const char* kRegion = "region";
inline constexpr const char* kNumber = "number";
inline constexpr const char* kName = "name";

// A trusted network: kName, kGatewayMacs, kDnsServers, kTestHosts.
inline constexpr const char* kGatewayMacs = "gatewayMacs";
inline constexpr const char* kTestHosts = "testHosts";

// The primary gateway.
inline constexpr const char* kSsid = "ssid";
inline constexpr const char* kMac = "mac";
inline constexpr const char* kLabel = "label";

}  // namespace common::protocol::keys
