/*
 * Decides whether a Nebula configuration given as YAML text may run, by parsing it into a tree and
 * holding that tree against fixed lists of allowed keys. Each top-level entry takes the same path:
 * its section is looked up, its subtree is searched for merge keys, then its shape, its keys and
 * the special values of pki and tun are checked. The first violation ends the check and becomes
 * the reason, so later ones stay unreported. No state outlives a call.
 */
#include "service/core/nebula_config_policy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/yaml.h"
#include "service/network_interface/network_interface.h"

namespace wardend::core {

namespace {

using common::yaml::NodeKind;
using common::yaml::Value;

constexpr std::string_view kMergeKey = "<<";

// The top-level keys of the client's generator, and for each the keys it may
// hold; an empty list leaves the section's own keys unchecked (the rules of
// Nebula's firewall, the overlay addresses of static_host_map).
struct Section {
  std::string_view name;
  bool mapping;  // false: a scalar
  // Compared with the section's direct children only; deeper levels are searched for merge keys,
  // and tun.unsafe_routes has its own check.
  std::vector<std::string_view> keys;
};

// Left out on purpose: lighthouse.serve_dns and lighthouse.dns (a DNS server
// run as root); every other key Nebula reads is out because the client never
// writes it.
const std::array<Section, 9> kSections = {{
    {"pki", true, {"ca", "cert", "key"}},
    {"static_host_map", true, {}},
    {"firewall", true,
     {"outbound", "inbound", "conntrack", "outbound_action", "inbound_action", "default_local_cidr_any"}},
    {"lighthouse", true,
     {"am_lighthouse", "interval", "hosts", "remote_allow_list", "local_allow_list", "advertise_addrs",
      "calculated_remotes"}},
    {"listen", true, {"host", "port", "read_buffer", "write_buffer", "batch", "send_recv_error"}},
    {"logging", true, {"level", "format", "disable_timestamp", "timestamp_format"}},
    {"punchy", true, {"punch", "respond", "delay", "respond_delay", "target_all_remotes"}},
    {"cipher", false, {}},
    {"tun", true,
     {"dev", "disabled", "mtu", "routes", "unsafe_routes", "tx_queue", "drop_local_broadcast", "drop_multicast",
      "use_system_route_table", "use_system_route_table_buffer_size"}},
}};

constexpr std::array<std::string_view, 2> kDefaultRouteHalves = {"0.0.0.0/1", "128.0.0.0/1"};

common::Status refuse(std::string reason) { return common::fail(std::move(reason), common::ErrorKind::kPermission); }

std::string joined(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

// Nebula's YAML reader applies merge keys, which would slip keys past the
// checks below, so none may appear anywhere.
common::Status refuseMergeKeys(const Value& value, const std::string& path) {
  for (const auto& [key, child] : value.entries) {
    if (key == kMergeKey) return refuse(common::sprintf("key %q (a merge) is not allowed under %s", key, path));
    if (auto st = refuseMergeKeys(child, joined(path, key)); !st) return st;
  }
  // List items keep the path of their list, without an index: a merge in an outbound rule is
  // reported under "firewall.outbound".
  for (const Value& item : value.items) {
    if (auto st = refuseMergeKeys(item, path); !st) return st;
  }
  return common::ok();
}

// Nebula takes a text without "-----BEGIN" as a file to read, as root.
common::Status checkInlinePem(const Value& value, const std::string& path) {
  if (value.isNull()) return common::ok();
  const auto notPem = [&] { return refuse(path + " must be inline PEM text, not a path"); };
  if (value.kind != NodeKind::kScalar) return notPem();
  std::string_view text = value.text;
  // Trimming comes first because a YAML "|" block keeps its final line feed, which would otherwise
  // fail the test for closing dashes.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return notPem();
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  // All three marks are needed: "-----BEGIN x-----" alone starts and ends correctly and is refused
  // only for want of an END line.
  if (!text.starts_with("-----BEGIN ") || !text.ends_with("-----") || text.find("\n-----END ") == std::string_view::npos) {
    return notPem();
  }
  return common::ok();
}

// Null or an empty list passes before the exit node is looked at, so a request without one may
// still carry the key. Neither half is required; one alone passes.
common::Status checkUnsafeRoutes(const Value& routes, std::string_view exitNode) {
  const std::string path = "tun.unsafe_routes";
  if (routes.isNull() || (routes.kind == NodeKind::kSequence && routes.items.empty())) return common::ok();
  if (exitNode.empty()) return refuse(path + " is allowed only with an exit node in the request");
  const std::string only = common::sprintf("%s may only route 0.0.0.0/1 and 128.0.0.0/1 via the exit node %s", path,
                                           exitNode);
  if (routes.kind != NodeKind::kSequence) return refuse(only);
  std::array<bool, kDefaultRouteHalves.size()> seen{};
  for (const Value& entry : routes.items) {
    if (entry.kind != NodeKind::kMapping) return refuse(only);
    for (const auto& [key, value] : entry.entries) {
      if (key != "route" && key != "via" && key != "install") {
        return refuse(common::sprintf("key %q is not allowed in %s", key, path));
      }
      if (key == "install" ? value.kind != NodeKind::kScalar : value.kind != NodeKind::kScalar || value.isNull()) {
        return refuse(only);
      }
    }
    const Value* route = entry.find("route");
    const Value* via = entry.find("via");
    if (route == nullptr || via == nullptr || via->text != exitNode) return refuse(only);
    const auto half = std::ranges::find(kDefaultRouteHalves, route->text);
    if (half == kDefaultRouteHalves.end()) return refuse(only);
    bool& once = seen[static_cast<std::size_t>(half - kDefaultRouteHalves.begin())];
    if (once) return refuse(only);
    once = true;
  }
  return common::ok();
}

common::Status checkSection(const Section& section, const Value& value, std::string_view exitNode) {
  const std::string name(section.name);
  if (value.isNull()) return common::ok();
  if (!section.mapping) {
    if (value.kind != NodeKind::kScalar) return refuse(name + " must be a text");
    return common::ok();
  }
  if (value.kind != NodeKind::kMapping) return refuse(name + " must be a mapping");
  // An empty list means that the keys go unchecked, not that none are allowed.
  if (!section.keys.empty()) {
    for (const auto& [key, child] : value.entries) {
      if (std::ranges::find(section.keys, std::string_view(key)) == section.keys.end()) {
        return refuse(common::sprintf("key %q is not allowed", joined(name, key)));
      }
    }
  }
  if (section.name == "pki") {
    // Absent keys are skipped, so a pki section holding only `ca` passes; completeness is not
    // judged here.
    for (const char* key : {"ca", "cert", "key"}) {
      if (const Value* pem = value.find(key)) {
        if (auto st = checkInlinePem(*pem, joined(name, key)); !st) return st;
      }
    }
  }
  if (section.name == "tun") {
    if (const Value* dev = value.find("dev"); dev != nullptr && !dev->isNull()) {
      if (dev->kind != NodeKind::kScalar || dev->text != network_interface::kTunnelDeviceName) {
        return refuse(common::sprintf("tun.dev must be %q", network_interface::kTunnelDeviceName));
      }
    }
    if (const Value* routes = value.find("unsafe_routes")) {
      if (auto st = checkUnsafeRoutes(*routes, exitNode); !st) return st;
    }
  }
  return common::ok();
}

}  // namespace

common::Status checkNebulaConfig(std::string_view configYaml, std::string_view exitNodeNebulaIp) {
  if (configYaml.empty()) return common::ok();
  const common::yaml::TreeResult tree = common::yaml::readTree(configYaml);
  // Duplicate keys are expected to fail here as well, so the checks below need not ask which of
  // two equal sections counts.
  if (tree.error) return refuse(common::sprintf("config is not valid YAML: %v", *tree.error));
  const Value& root = tree.value;
  if (root.isNull()) return common::ok();
  if (root.kind != NodeKind::kMapping) {
    return refuse(common::sprintf("config is a %s, not a mapping", common::yaml::kindName(root.kind)));
  }
  for (const auto& [key, value] : root.entries) {
    const auto section = std::ranges::find(kSections, std::string_view(key), &Section::name);
    // A "<<" at the top level matches no section and is refused here as an ordinary unknown key;
    // refuseMergeKeys sees only what lies below.
    if (section == kSections.end()) return refuse(common::sprintf("key %q is not allowed", key));
    // Runs before checkSection so that a "<<" is reported as a merge, and because checkSection
    // does not descend into places such as firewall rules.
    if (auto st = refuseMergeKeys(value, key); !st) return st;
    if (auto st = checkSection(*section, value, exitNodeNebulaIp); !st) return st;
  }
  return common::ok();
}

}  // namespace wardend::core
