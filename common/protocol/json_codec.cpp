/*
 * Turns the protocol records into JSON text and reads them back from parsed JSON. An encoder fills
 * an ordered_json, which keeps keys in the order they are added, so the order of the assignments
 * is the order in the output; dump then makes the text. A decoder checks the kind of the whole
 * value first, then hands its keys to the read helpers, which stop at the first mismatch. The path
 * of the record travels down with each call, so an error can name the field it arose in. No state
 * is kept between calls.
 */
#include "common/protocol/json_codec.h"

#include <string_view>

#include "common/format.h"
#include "common/protocol/json_keys.h"

namespace common::protocol {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Compact, with non-ASCII text kept as UTF-8; invalid UTF-8 is an error
// rather than a replaced or dropped byte.
common::Result<std::string> dump(const ordered_json& value) {
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return common::fail("json: " + jsonExceptionText(e), common::ErrorKind::kInvalid);
  }
}

// An empty list and an absent key mean the same to readTextList, so leaving the key out loses
// nothing on the way back.
void putTextList(ordered_json& object, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) object[key] = list;
}

// Gives the word for the JSON kind found, as used in the error messages. The library keeps three
// number kinds, but 5, -5 and 1.5 all read as "number".
std::string_view typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

// For a value inside a record: `field` is the full path and `type` the kind that was wanted there.
common::Error fieldTypeError(const json& value, std::string_view field, std::string_view type) {
  return common::Error(
      common::sprintf("json: cannot unmarshal %s into field %s of type %s", typeName(value), field, type),
      common::ErrorKind::kInvalid);
}

// For the outermost value, which has no field to name.
common::Error valueTypeError(const json& value, std::string_view type) {
  return common::Error(common::sprintf("json: cannot unmarshal %s into value of type %s", typeName(value), type),
                       common::ErrorKind::kInvalid);
}

// Absent and null both read as the empty value.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so it holds only while that object lives and is not changed.
  return &*it;
}

// Paths grow by one key per level: "UiRequest.dnsServers" and "number" give
// "UiRequest.dnsServers.number". List positions are not part of a path.
std::string fieldPath(std::string_view record, const char* key) { return std::string(record) + "." + key; }

common::Status readText(const json& object, std::string_view record, const char* key, std::string& out) {
  // Cleared before the lookup, so an absent or null key leaves no earlier text in `out`.
  out.clear();
  const json* value = member(object, key);
  if (value == nullptr) return common::ok();
  // Nothing is converted: the number 3 fails where the string "3" passes.
  if (!value->is_string()) return common::fail(fieldTypeError(*value, fieldPath(record, key), "string"));
  out = value->get<std::string>();
  return common::ok();
}

common::Status readTextList(const json& object, std::string_view record, const char* key,
                            std::vector<std::string>& out) {
  out.clear();
  const json* value = member(object, key);
  if (value == nullptr) return common::ok();
  std::string path = fieldPath(record, key);
  if (!value->is_array()) return common::fail(fieldTypeError(*value, path, "[]string"));
  for (const auto& item : *value) {
    if (item.is_null()) {
      // A null item keeps its place as an empty text, so [null,"a"] gives two items, not one.
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      // The path is that of the list, but the type is that of one item: "string" here against
      // "[]string" above.
      return common::fail(fieldTypeError(item, path, "string"));
    }
  }
  return common::ok();
}

// `path` names the record for messages ("UiRequest.exitNode"); `type` is its
// type ("ExitNode").
common::Status readDnsServer(const json& value, std::string_view path, std::string_view type, DnsServer& out) {
  // Starting from an empty record means that null, {} and absent keys all end in the same empty
  // fields.
  out = {};
  if (value.is_null()) return common::ok();
  if (!value.is_object()) return common::fail(fieldTypeError(value, path, type));
  // The first bad key ends the reading, so with several bad keys the order of these calls decides
  // which one is reported.
  if (auto s = readText(value, path, keys::kPublicIp, out.public_ip); !s) return s;
  if (auto s = readText(value, path, keys::kNebulaIp, out.nebula_ip); !s) return s;
  if (auto s = readText(value, path, keys::kRegion, out.region); !s) return s;
  if (auto s = readText(value, path, keys::kNumber, out.number); !s) return s;
  return readText(value, path, keys::kName, out.name);
}

common::Status readTrustedNetwork(const json& value, std::string_view path, TrustedNetwork& out) {
  out = {};
  if (value.is_null()) return common::ok();
  if (!value.is_object()) return common::fail(fieldTypeError(value, path, "TrustedNetwork"));
  if (auto s = readText(value, path, keys::kName, out.name); !s) return s;
  if (auto s = readTextList(value, path, keys::kGatewayMacs, out.gateway_macs); !s) return s;
  if (auto s = readTextList(value, path, keys::kDnsServers, out.dns_servers); !s) return s;
  return readTextList(value, path, keys::kTestHosts, out.test_hosts);
}

// `path` serves both the list and its items, while `list_type` appears only when the value is no
// array at all.
common::Status readTrustedNetworkList(const json& value, std::string_view path, std::string_view list_type,
                                      std::vector<TrustedNetwork>& out) {
  out.clear();
  if (value.is_null()) return common::ok();
  if (!value.is_array()) return common::fail(fieldTypeError(value, path, list_type));
  for (const auto& item : value) {
    // A null item yields an empty network and is still added, so the list keeps its length.
    TrustedNetwork network;
    if (auto s = readTrustedNetwork(item, path, network); !s) return s;
    out.push_back(std::move(network));
  }
  return common::ok();
}

}  // namespace

ordered_json dnsServerJson(const DnsServer& server) {
  ordered_json out = ordered_json::object();
  out[keys::kPublicIp] = server.public_ip;
  out[keys::kNebulaIp] = server.nebula_ip;
  out[keys::kRegion] = server.region;
  out[keys::kNumber] = server.number;
  out[keys::kName] = server.name;
  return out;
}

ordered_json dnsServersJson(const std::vector<DnsServer>& servers) {
  // Must start as an array: a default-made JSON value is null, and an empty list would then come
  // out as "null" instead of "[]".
  ordered_json out = ordered_json::array();
  for (const auto& server : servers) out.push_back(dnsServerJson(server));
  return out;
}

ordered_json trustedNetworkJson(const TrustedNetwork& network) {
  ordered_json out = ordered_json::object();
  out[keys::kName] = network.name;
  // Unlike the name, a list gets its key only when it has items.
  putTextList(out, keys::kGatewayMacs, network.gateway_macs);
  putTextList(out, keys::kDnsServers, network.dns_servers);
  putTextList(out, keys::kTestHosts, network.test_hosts);
  return out;
}

ordered_json trustedNetworksJson(const std::vector<TrustedNetwork>& networks) {
  ordered_json out = ordered_json::array();
  for (const auto& network : networks) out.push_back(trustedNetworkJson(network));
  return out;
}

std::string jsonExceptionText(const json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    // Cuts up to and including "] ", so "[json.exception.type_error.316] invalid UTF-8" becomes
    // "invalid UTF-8". Text without that opening bracket or closing pair comes back whole.
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

common::Result<std::string> encodeStatusUpdate(const UiStatusUpdate& update) {
  ordered_json out = ordered_json::object();
  out[keys::kSource] = update.source;
  out[keys::kIso8601Time] = update.iso8601_time;
  out[keys::kUpdateType] = update.update_type;
  // Decoding an absent key gives an empty text, so the record still survives the round trip.
  if (!update.data.empty()) out[keys::kData] = update.data;
  return dump(out);
}

common::Result<std::string> encodePrimaryGateway(const PrimaryGatewayInfo& info) {
  ordered_json out = ordered_json::object();
  out[keys::kSsid] = info.ssid;
  out[keys::kMac] = info.mac;
  out[keys::kLabel] = info.label;
  return dump(out);
}

common::Result<std::string> encodeTrustedNetworks(const std::vector<TrustedNetwork>& networks) {
  return dump(trustedNetworksJson(networks));
}

common::Result<std::string> encodeUiRequest(const UiRequest& request) {
  ordered_json out = ordered_json::object();
  out[keys::kAction] = request.action;
  if (!request.config_yaml.empty()) out[keys::kConfig] = request.config_yaml;
  if (!request.dns_servers.empty()) out[keys::kDnsServers] = dnsServersJson(request.dns_servers);
  // Written without a check for emptiness, so an unset exit node goes out as an object of five
  // empty texts and decodes to an equal record.
  out[keys::kExitNode] = dnsServerJson(request.exit_node);
  if (!request.trusted_networks.empty()) out[keys::kTrustedNetworks] = trustedNetworksJson(request.trusted_networks);
  putTextList(out, keys::kSplitTunnelCidrs, request.split_tunnel_cidrs);
  return dump(out);
}

common::Result<UiRequest> decodeUiRequest(const json& value) {
  constexpr std::string_view kRecord = "UiRequest";
  UiRequest out;
  // Null succeeds with an empty action. The decoder checks JSON kinds only, not whether the action
  // is known or present.
  if (value.is_null()) return out;
  if (!value.is_object()) return common::fail(valueTypeError(value, kRecord));
  // The Status has no UiRequest to give, so its error is wrapped again for this return type. The
  // half-filled `out` is dropped and callers see either a whole record or an error.
  if (auto s = readText(value, kRecord, keys::kAction, out.action); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kConfig, out.config_yaml); !s) return std::unexpected(s.error());
  if (const json* servers = member(value, keys::kDnsServers)) {
    std::string path = fieldPath(kRecord, keys::kDnsServers);
    if (!servers->is_array()) return common::fail(fieldTypeError(*servers, path, "[]DnsServer"));
    for (const auto& item : *servers) {
      DnsServer server;
      // Each item shares the list's path, so a bad item is reported as type "DnsServer" and a bad
      // list as "[]DnsServer".
      if (auto s = readDnsServer(item, path, "DnsServer", server); !s) return std::unexpected(s.error());
      out.dns_servers.push_back(std::move(server));
    }
  }
  if (const json* exit_node = member(value, keys::kExitNode)) {
    // An exit node has the fields of a DNS server, so the same reader serves; only the type name
    // in the message differs. The temporary path lives until the call returns, which is as long as
    // the reader's view of it is used.
    if (auto s = readDnsServer(*exit_node, fieldPath(kRecord, keys::kExitNode), "ExitNode", out.exit_node); !s) {
      return std::unexpected(s.error());
    }
  }
  if (const json* networks = member(value, keys::kTrustedNetworks)) {
    if (auto s = readTrustedNetworkList(*networks, fieldPath(kRecord, keys::kTrustedNetworks), "[]TrustedNetwork",
                                        out.trusted_networks);
        !s) {
      return std::unexpected(s.error());
    }
  }
  if (auto s = readTextList(value, kRecord, keys::kSplitTunnelCidrs, out.split_tunnel_cidrs); !s) {
    return std::unexpected(s.error());
  }
  return out;
}

// `data` stays plain text even when it holds JSON itself; the caller has to parse it a second
// time. The update type is not compared with the known ones.
common::Result<UiStatusUpdate> decodeStatusUpdate(const json& value) {
  constexpr std::string_view kRecord = "UiStatusUpdate";
  UiStatusUpdate out;
  if (value.is_null()) return out;
  if (!value.is_object()) return common::fail(valueTypeError(value, kRecord));
  if (auto s = readText(value, kRecord, keys::kSource, out.source); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kIso8601Time, out.iso8601_time); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kUpdateType, out.update_type); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kData, out.data); !s) return std::unexpected(s.error());
  return out;
}

common::Result<std::vector<TrustedNetwork>> decodeTrustedNetworks(const json& value) {
  std::vector<TrustedNetwork> out;
  if (value.is_null()) return out;
  // The list reader checks for an array too, but would speak of a field. Checking here gives {}
  // the message "json: cannot unmarshal object into value of type []TrustedNetwork".
  if (!value.is_array()) return common::fail(valueTypeError(value, "[]TrustedNetwork"));
  // The element type stands in as the path, so a bad key is named as "TrustedNetwork.testHosts".
  if (auto s = readTrustedNetworkList(value, "TrustedNetwork", "[]TrustedNetwork", out); !s) {
    return std::unexpected(s.error());
  }
  return out;
}

// Absent keys are no error, so {} and null both give a record whose empty() is true.
common::Result<PrimaryGatewayInfo> decodePrimaryGateway(const json& value) {
  constexpr std::string_view kRecord = "PrimaryGatewayInfo";
  PrimaryGatewayInfo out;
  if (value.is_null()) return out;
  if (!value.is_object()) return common::fail(valueTypeError(value, kRecord));
  if (auto s = readText(value, kRecord, keys::kSsid, out.ssid); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kMac, out.mac); !s) return std::unexpected(s.error());
  if (auto s = readText(value, kRecord, keys::kLabel, out.label); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace common::protocol
