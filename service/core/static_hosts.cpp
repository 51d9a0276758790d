/*
 * Collects the host half of each endpoint listed under static_host_map. The YAML tree is walked
 * from the document to the map, to each overlay address and to each endpoint, whose text goes
 * through splitHostPort. Null counts as absent for the document, the map and an address's
 * endpoints, while any other unexpected shape ends the walk. The first error is returned in place
 * of the hosts gathered so far, so a caller never sees a partial list.
 */
#include "service/core/static_hosts.h"

#include "common/yaml.h"
#include "service/logging/logging.h"

namespace wardend::core {

using logging::Errorf;

common::Result<HostPort> splitHostPort(std::string_view text) {
  const auto addrError = [&](std::string_view why) {
    return common::fail("address " + std::string(text) + ": " + std::string(why), common::ErrorKind::kInvalid);
  };
  // The last colon is the one before the port. An empty text has no colon and returns on the next
  // line, which is why front() below has a character to read.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return addrError("missing port in address");
  std::string_view host;
  std::size_t hostStart = 0;
  std::size_t portSearch = 0;
  if (text.front() == '[') {
    const auto end = text.find(']');
    if (end == std::string_view::npos) return addrError("missing ']' in address");
    if (end + 1 == text.size()) return addrError("missing port in address");
    // The last colon must directly follow the bracket. "[::1]:4242:5" has a colon there but a
    // later one too, so it has too many colons; "[::1]x:4242" has no port after the bracket. The
    // size check above keeps end + 1 in range.
    if (end + 1 != colon) {
      return addrError(text[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    // For "[2001:db8::1]:4242" the bracket is at 12, so 11 characters from position 1 give
    // "2001:db8::1".
    host = text.substr(1, end - 1);
    hostStart = 1;
    portSearch = end + 1;
  } else {
    host = text.substr(0, colon);
    // In "2001:db8::1:4242" the port cannot be told from a last address group, so IPv6 needs
    // brackets.
    if (host.find(':') != std::string_view::npos) return addrError("too many colons in address");
  }
  // The searches start past the bracket pair accepted above, or at 0 when there was none, so only
  // stray brackets are refused.
  if (text.substr(hostStart).find('[') != std::string_view::npos) return addrError("unexpected '[' in address");
  if (text.substr(portSearch).find(']') != std::string_view::npos) return addrError("unexpected ']' in address");
  // Either half may be empty, and the port is not checked to be a number: "host:" gives an empty
  // port.
  return HostPort{std::string(host), std::string(text.substr(colon + 1))};
}

common::Result<std::vector<std::string>> parseStaticHostsAsStrings(std::string_view configYaml) {
  std::vector<std::string> hosts;
  const common::yaml::TreeResult tree = common::yaml::readTree(configYaml);
  if (tree.error) return std::unexpected(Errorf("failed to parse ConfigYAML: %v", *tree.error));
  if (tree.value.kind != common::yaml::NodeKind::kMapping) {
    if (tree.value.isNull()) return hosts;
    return std::unexpected(Errorf("failed to parse ConfigYAML: %v",
                                  common::sprintf("yaml: the document is a %s, not a mapping", common::yaml::kindName(tree.value.kind))));
  }
  const common::yaml::Value* map = tree.value.find("static_host_map");
  if (map == nullptr || map->isNull()) return hosts;
  if (map->kind != common::yaml::NodeKind::kMapping) {
    return std::unexpected(Errorf("failed to parse ConfigYAML: %v",
                                  common::sprintf("yaml: line %d: static_host_map is a %s, not a mapping", map->line,
                                                  common::yaml::kindName(map->kind))));
  }
  for (const auto& [overlay, endpoints] : map->entries) {
    if (endpoints.isNull()) continue;
    // A lone endpoint or a nested map is refused rather than guessed at: the
    // hosts found here decide which routes bypass the tunnel.
    if (endpoints.kind != common::yaml::NodeKind::kSequence) {
      return std::unexpected(Errorf("failed to parse ConfigYAML: %v",
                                    common::sprintf("yaml: line %d: endpoints of %s are a %s, not a list",
                                                    endpoints.line, overlay, common::yaml::kindName(endpoints.kind))));
    }
    for (const common::yaml::Value& endpoint : endpoints.items) {
      if (endpoint.kind != common::yaml::NodeKind::kScalar) {
        return std::unexpected(Errorf("failed to parse ConfigYAML: %v",
                                      common::sprintf("yaml: line %d: endpoint of %s is a %s, not a text",
                                                      endpoint.line, overlay, common::yaml::kindName(endpoint.kind))));
      }
      auto split = splitHostPort(endpoint.text);
      if (!split) return std::unexpected(Errorf("failed to split host %s into IP and port: %v", endpoint.text, split.error()));
      // Hosts stay in the order they are met, duplicates included, and names are kept as text
      // without being resolved.
      hosts.push_back(split->host);
    }
  }
  return hosts;
}

}  // namespace wardend::core
