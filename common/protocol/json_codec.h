// JSON of the protocol records: key order as the wire contract gives it,
// empty texts and lists left out where the contract says so, absent keys and
// null reading as empty values. Encoding is compact with non-ASCII text kept
// as UTF-8, and fails (never throws) on text that is not valid UTF-8. Pure
// functions.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/protocol/records.h"

namespace common::protocol {

// The records as JSON values, for requests built around them, keys in the
// order of the encodings below: a DNS server's five keys always; a trusted
// network's name always and its lists only when not empty. Lists of them are
// arrays, "[]" when empty. Their texts meet the UTF-8 check only when dumped.
nlohmann::ordered_json dnsServerJson(const DnsServer& server);
nlohmann::ordered_json dnsServersJson(const std::vector<DnsServer>& servers);
nlohmann::ordered_json trustedNetworkJson(const TrustedNetwork& network);
nlohmann::ordered_json trustedNetworksJson(const std::vector<TrustedNetwork>& networks);

// One compact object: source, iso8601Time, updateType, data (left out when empty).
[[nodiscard]] common::Result<std::string> encodeStatusUpdate(const UiStatusUpdate& update);
// {"ssid":..,"mac":..,"label":..}, all three always present.
[[nodiscard]] common::Result<std::string> encodePrimaryGateway(const PrimaryGatewayInfo& info);
// A JSON array of trusted networks; "[]" when empty.
[[nodiscard]] common::Result<std::string> encodeTrustedNetworks(const std::vector<TrustedNetwork>& networks);
// Empty texts and lists left out, the exit node always written. The client
// builds its requests from the record encoders instead, a missing exit node
// as null and empty lists as []; decodeUiRequest reads both forms alike.
[[nodiscard]] common::Result<std::string> encodeUiRequest(const UiRequest& request);

// Fails when a known key holds a value of the wrong JSON type ("json: cannot
// unmarshal number into field UiRequest.action of type string"), or when the
// value itself is of another kind than the record or list (null reads as
// empty); unknown keys are ignored.
[[nodiscard]] common::Result<UiRequest> decodeUiRequest(const nlohmann::json& value);
[[nodiscard]] common::Result<UiStatusUpdate> decodeStatusUpdate(const nlohmann::json& value);
[[nodiscard]] common::Result<std::vector<TrustedNetwork>> decodeTrustedNetworks(const nlohmann::json& value);
[[nodiscard]] common::Result<PrimaryGatewayInfo> decodePrimaryGateway(const nlohmann::json& value);

// The message of a nlohmann exception without its "[json.exception.…] " tag.
std::string jsonExceptionText(const nlohmann::json::exception& e);

}  // namespace common::protocol
