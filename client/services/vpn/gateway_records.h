// The service protocol's TrustedNetwork and PrimaryGatewayInfo as the client
// reads them, and the decoding of the "trustedNetworks" and "primaryGateway"
// update data, which never fails: malformed data gives the empty value and a
// log line. The client writes them with the protocol's JSON
// (common::protocol::trustedNetworksJson). Pure functions but for the log.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

#include "common/protocol/records.h"

namespace app {

using TrustedNetwork = common::protocol::TrustedNetwork;
using PrimaryGatewayInfo = common::protocol::PrimaryGatewayInfo;

// A name that is not text is empty; a list that is not an array is empty,
// and only its text elements are kept.
TrustedNetwork trustedNetworkFromJson(const nlohmann::json& json);

// `data` is the update's "data" value, nullptr when absent. A gateway's keys
// are read when present and text, else left empty.
std::vector<TrustedNetwork> decodeTrustedNetworks(const nlohmann::json* data);
PrimaryGatewayInfo decodePrimaryGateway(const nlohmann::json* data);

}  // namespace app
