/*
 * Returns fixed JSON that describes the overlay. The settings, exit node list and DNS list draw on
 * the same four address constants, so an address changed here changes in each place that uses it.
 * ordered_json keeps the keys in the order written.
 */
#include "lab/servers/lab_network.h"

namespace lab {
namespace {

constexpr const char* kLighthouseOverlay = "10.42.0.1";
constexpr const char* kLighthousePublic = "203.0.113.10";
constexpr const char* kExitOverlay = "10.42.0.20";
constexpr const char* kExitPublic = "203.0.113.20";

// Builds a firewall rule open to each port and host; only the protocol narrows it.
nlohmann::ordered_json rule(const char* proto) {
  return {{"port", "any"}, {"proto", proto}, {"host", "any"}};
}

}  // namespace

nlohmann::ordered_json labNebulaSettings() {
  return {
      {"pki", nlohmann::ordered_json::object()},
      {"static_host_map", {{kLighthouseOverlay, {std::string(kLighthousePublic) + ":4242"}}}},
      {"lighthouse", {{"am_lighthouse", false}, {"interval", 60}, {"hosts", {kLighthouseOverlay}}}},
      {"listen", {{"port", 0}}},
      {"punchy", {{"punch", true}}},
      {"cipher", "aes"},
      {"tun", {{"mtu", 1300}}},
      // A client answers pings (lab checks) and nothing else it did not start.
      {"firewall", {{"outbound", {rule("any")}}, {"inbound", {rule("icmp")}}}},
  };
}

// The explicit array() keeps the result a list, here with one object in it.
nlohmann::ordered_json labExitNodes() {
  return nlohmann::ordered_json::array({{{"public_ip", kExitPublic},
                                         {"nebula_ip", kExitOverlay},
                                         {"region", "lab"},
                                         {"number", 1},
                                         {"name", "lab-exit"}}});
}

nlohmann::ordered_json labDnsRepeaters() {
  return nlohmann::ordered_json::array({{{"public_ip", kLighthousePublic},
                                         {"nebula_ip", kLighthouseOverlay},
                                         {"region", "lab"},
                                         {"number", 1},
                                         {"name", "lab-lighthouse"}}});
}

}  // namespace lab
