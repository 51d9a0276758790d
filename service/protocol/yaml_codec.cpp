/*
 * Converts saved requests and lists of trusted networks to YAML text and back. Encoding builds a
 * document from the root down through the put helpers, stops at the first failure and emits the
 * text at the end. Decoding reads the text into a tree, from which a Reader copies the fields. A
 * saved request is returned with what could be read and the error beside it, while a networks file
 * is refused as a whole on any fault. Both directions spell the keys separately, so a key must be
 * changed in both.
 */
#include "service/protocol/yaml_codec.h"

#include "common/format.h"
#include "common/yaml.h"

namespace wardend::protocol {

using common::protocol::DnsServer;
using common::protocol::TrustedNetwork;
using common::protocol::UiRequest;

namespace {

namespace yaml = common::yaml;

// The key is wrapped into the error at each level, so a failure deep in a list names the way down
// to it.
common::Status putText(yaml::Node& map, const char* key, std::string_view text,
                       yaml::ScalarStyle style = yaml::ScalarStyle::kAny) {
  if (auto node = map.set(key, yaml::scalar(text, style)); !node) return std::unexpected(node.error().wrap(key));
  return common::ok();
}

// An empty list is still written, as an empty sequence; a caller that wants the key left out must
// test for that first, as putNetwork does.
common::Status putTextList(yaml::Node& map, const char* key, const std::vector<std::string>& list) {
  auto sequence = map.set(key, yaml::sequence());
  if (!sequence) return std::unexpected(sequence.error().wrap(key));
  for (const auto& item : list) {
    if (auto node = sequence->append(yaml::scalar(item)); !node) return std::unexpected(node.error().wrap(key));
  }
  return common::ok();
}

common::Status putServer(yaml::Node& map, const DnsServer& server) {
  if (auto s = putText(map, "publicip", server.public_ip); !s) return s;
  if (auto s = putText(map, "nebulaip", server.nebula_ip); !s) return s;
  if (auto s = putText(map, "region", server.region); !s) return s;
  if (auto s = putText(map, "number", server.number); !s) return s;
  return putText(map, "name", server.name);
}

// Empty lists are left out; Reader takes a missing key as an empty list, so the network reads back
// the same.
common::Status putNetwork(yaml::Node& map, const TrustedNetwork& network) {
  if (auto s = putText(map, "name", network.name); !s) return s;
  if (!network.gateway_macs.empty()) {
    if (auto s = putTextList(map, "gatewayMacs", network.gateway_macs); !s) return s;
  }
  if (!network.dns_servers.empty()) {
    if (auto s = putTextList(map, "dnsServers", network.dns_servers); !s) return s;
  }
  if (!network.test_hosts.empty()) return putTextList(map, "testHosts", network.test_hosts);
  return common::ok();
}

// Each item is appended as an empty mapping first and then filled in place by put. A failure
// leaves the document half built, and the encoders return without emitting it.
template <class T, class Put>
common::Status putList(yaml::Node& map, const char* key, const std::vector<T>& list, Put put) {
  auto sequence = map.set(key, yaml::sequence());
  if (!sequence) return std::unexpected(sequence.error().wrap(key));
  for (const auto& item : list) {
    auto entry = sequence->append(yaml::mapping());
    if (!entry) return std::unexpected(entry.error().wrap(key));
    if (auto s = put(*entry, item); !s) return std::unexpected(s.error().wrap(key));
  }
  return common::ok();
}

common::Result<yaml::Document> newMappingDocument() {
  auto doc = yaml::Document::create();
  if (!doc) return doc;
  if (auto root = doc->setRoot(yaml::mapping()); !root) return std::unexpected(root.error());
  return doc;
}

// Reads records out of a tree, keeping the first fault and going on with
// the other fields, so a wrong value costs only its own field.
class Reader {
 public:
  // Callers look here after reading. First means first in the order of the reads: with action and
  // configyaml both wrong, the fault of action is kept even if configyaml stands earlier in the
  // text.
  std::optional<common::Error> error;

  std::string text(const yaml::Value* value, std::string_view field) {
    if (!usable(value, yaml::NodeKind::kScalar, field)) return {};
    return value->text;
  }

  std::vector<std::string> textList(const yaml::Value* value, std::string_view field) {
    std::vector<std::string> out;
    if (!usable(value, yaml::NodeKind::kSequence, field)) return out;
    // An item that is null or not a scalar still adds an empty string, so the result has as many
    // entries as the sequence.
    for (const auto& item : value->items) out.push_back(text(&item, field));
    return out;
  }

  DnsServer server(const yaml::Value* value, std::string_view field) {
    DnsServer out;
    if (!usable(value, yaml::NodeKind::kMapping, field)) return out;
    // path() makes a temporary string that lives until the end of this statement; the view of it
    // must not be kept longer, and usable() only formats it into the message.
    out.public_ip = text(value->find("publicip"), path(field, "publicip"));
    out.nebula_ip = text(value->find("nebulaip"), path(field, "nebulaip"));
    out.region = text(value->find("region"), path(field, "region"));
    out.number = text(value->find("number"), path(field, "number"));
    out.name = text(value->find("name"), path(field, "name"));
    return out;
  }

  TrustedNetwork network(const yaml::Value* value, std::string_view field) {
    TrustedNetwork out;
    if (!usable(value, yaml::NodeKind::kMapping, field)) return out;
    out.name = text(value->find("name"), path(field, "name"));
    out.gateway_macs = textList(value->find("gatewayMacs"), path(field, "gatewayMacs"));
    out.dns_servers = textList(value->find("dnsServers"), path(field, "dnsServers"));
    out.test_hosts = textList(value->find("testHosts"), path(field, "testHosts"));
    return out;
  }

  // read is a member function such as &Reader::server, so all items share this reader's error.
  // They also share the field name without an index: a bad region in the second server is reported
  // as dnsservers.region, and the line and column tell which one it is.
  template <class T, class Read>
  std::vector<T> list(const yaml::Value* value, std::string_view field, Read read) {
    std::vector<T> out;
    if (!usable(value, yaml::NodeKind::kSequence, field)) return out;
    for (const auto& item : value->items) out.push_back((this->*read)(&item, field));
    return out;
  }

  // False for an absent or null value (the empty value stands), and for a
  // value of another kind, which is noted as the fault.
  bool usable(const yaml::Value* value, yaml::NodeKind kind, std::string_view field) {
    // Null is tested before the kind, so a key written without a value reads as empty and is no
    // fault.
    if (value == nullptr || value->isNull()) return false;
    if (value->kind == kind) return true;
    if (!error) {
      error = common::Error(common::sprintf("yaml: line %d column %d: %s: cannot read a %s as a %s", value->line,
                                            value->column, field, yaml::kindName(value->kind), yaml::kindName(kind)),
                            common::ErrorKind::kInvalid);
    }
    return false;
  }

 private:
  static std::string path(std::string_view field, std::string_view key) {
    return std::string(field) + "." + std::string(key);
  }
};

}  // namespace

common::Result<std::string> encodeSavedRequestYaml(const UiRequest& request) {
  auto doc = newMappingDocument();
  if (!doc) return std::unexpected(doc.error());
  yaml::Node root = doc->root();
  if (auto s = putText(root, "action", request.action); !s) return std::unexpected(s.error());
  // Literal style asks for a block that keeps the configuration's lines as they are, instead of
  // one escaped string.
  if (auto s = putText(root, "configyaml", request.config_yaml, yaml::ScalarStyle::kLiteral); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = putList(root, "dnsservers", request.dns_servers, putServer); !s) return std::unexpected(s.error());
  // The exit node is written even when its fields are empty, as a mapping of five empty texts.
  auto exit_node = root.set("exitnode", yaml::mapping());
  if (!exit_node) return std::unexpected(exit_node.error().wrap("exitnode"));
  if (auto s = putServer(*exit_node, request.exit_node); !s) return std::unexpected(s.error().wrap("exitnode"));
  if (auto s = putList(root, "trustednetworks", request.trusted_networks, putNetwork); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = putTextList(root, "splittunnelcidrs", request.split_tunnel_cidrs); !s) {
    return std::unexpected(s.error());
  }
  return doc->emit();
}

DecodedSavedRequest decodeSavedRequestYaml(std::string_view text) {
  yaml::TreeResult tree = yaml::readTree(text);
  Reader reader;
  DecodedSavedRequest out;
  const yaml::Value& root = tree.value;
  if (reader.usable(&root, yaml::NodeKind::kMapping, "saved request")) {
    UiRequest& request = out.request;
    request.action = reader.text(root.find("action"), "action");
    request.config_yaml = reader.text(root.find("configyaml"), "configyaml");
    request.dns_servers = reader.list<DnsServer>(root.find("dnsservers"), "dnsservers", &Reader::server);
    request.exit_node = reader.server(root.find("exitnode"), "exitnode");
    request.trusted_networks =
        reader.list<TrustedNetwork>(root.find("trustednetworks"), "trustednetworks", &Reader::network);
    request.split_tunnel_cidrs = reader.textList(root.find("splittunnelcidrs"), "splittunnelcidrs");
  }
  // A fault in the YAML itself goes before a field of the wrong kind, which it may have caused.
  out.error = tree.error ? tree.error : reader.error;
  return out;
}

common::Result<std::string> encodeTrustedNetworksYaml(const std::vector<TrustedNetwork>& networks) {
  auto doc = newMappingDocument();
  if (!doc) return std::unexpected(doc.error());
  yaml::Node root = doc->root();
  if (auto s = putList(root, "networks", networks, putNetwork); !s) return std::unexpected(s.error());
  return doc->emit();
}

common::Result<std::vector<TrustedNetwork>> decodeTrustedNetworksYaml(std::string_view text) {
  yaml::TreeResult tree = yaml::readTree(text);
  if (tree.error) return std::unexpected(*tree.error);
  Reader reader;
  std::vector<TrustedNetwork> networks;
  // A null root or a missing networks key gives an empty list and no error; a root of another kind
  // is a fault.
  if (reader.usable(&tree.value, yaml::NodeKind::kMapping, "trusted networks file")) {
    networks = reader.list<TrustedNetwork>(tree.value.find("networks"), "networks", &Reader::network);
  }
  if (reader.error) return std::unexpected(*reader.error);
  return networks;
}

}  // namespace wardend::protocol
