/*
 * Reads and edits a network's JSON configuration in place; nothing is cached, so each getter sees
 * the latest setter's value. Optional settings fall back to a default when absent, while a missing
 * "pki" map or a malformed DNS list raises AppError. Certificates and DNS entries are handed on to
 * their own JSON readers.
 */
#include "client/models/network.h"

#include "client/models/iso_time.h"
#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Every separator starts a new part, so "a:b:" has three parts.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  // Starting with one empty part keeps back() valid and makes an empty text give one empty part.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The result refers into config, so it must not be kept across a change to config. A "pki" that is
// not an object counts as missing.
const Json& pkiMap(const Json& config) {
  auto it = config.find("pki");
  if (it == config.end() || !it->is_object()) throw AppError("network configuration has no \"pki\" map");
  return *it;
}

}  // namespace

std::string toString(NetworkType type) {
  switch (type) {
    case NetworkType::nebula:
      return "nebula";
  }
  return "unknown";
}

Network::Network(std::string_view permission) : organisation("Unknown"), networkName("Unknown") {
  auto parts = splitAt(permission, ':');
  // "acme:office:client:create" gives acme and office; the last two parts are not looked at.
  // "acme:office:client" has three parts and leaves both names "Unknown".
  if (parts.size() == 4) {
    organisation = parts[0];
    networkName = parts[1];
  }
}

Network::Network(std::string organisation_, std::string networkName_)
    : organisation(std::move(organisation_)), networkName(std::move(networkName_)) {}

std::string Network::getUrlPath() const { return "/" + organisation + "/" + networkName; }

std::string NebulaNetwork::name() const {
  auto it = config.find("name");
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int NebulaNetwork::port() const {
  auto listen = config.find("listen");
  if (listen == config.end() || !listen->is_object()) return 0;
  auto port = listen->find("port");
  if (port == listen->end() || !port->is_number()) return 0;
  return port->get<int>();
}

std::optional<std::string> NebulaNetwork::key() const {
  auto it = config.find("key");
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The expanded form decides whether there is a CA at all. When it is present but "ca" is missing,
// the entry is still returned with an empty PEM text.
std::vector<CertificateInfo> NebulaNetwork::ca() const {
  const Json& pki = pkiMap(config);
  auto expanded = pki.find("ca_expanded");
  if (expanded == pki.end() || expanded->is_null()) return {};
  return {CertificateInfo{Certificate::fromJson(*expanded), pki.value("ca", std::string()), std::nullopt}};
}

std::optional<CertificateInfo> NebulaNetwork::certInfo() const {
  const Json& pki = pkiMap(config);
  auto expanded = pki.find("cert_expanded");
  if (expanded == pki.end() || expanded->is_null()) return std::nullopt;
  return CertificateInfo{Certificate::fromJson(*expanded), pki.value("cert", std::string()), std::nullopt};
}

std::string NebulaNetwork::logVerbosity() const {
  auto it = config.find("logVerbosity");
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string("info");
}

void NebulaNetwork::setLogVerbosity(const std::string& level) { config["logVerbosity"] = level; }

// Erasing a key that is not there does nothing, so clearing twice is harmless.
void NebulaNetwork::setLocalNetworkCIDR(const std::optional<std::string>& cidr) {
  if (cidr) {
    config["localNetworkCIDR"] = *cidr;
  } else {
    config.erase("localNetworkCIDR");
  }
}

void NebulaNetwork::setLastManagedUpdate(std::chrono::system_clock::time_point time) {
  config["lastManagedUpdate"] = isoLocalText(time);
}

// One bad entry raises AppError for the whole list rather than being skipped. An entry that is an
// empty object still counts, as a server with five empty texts.
std::vector<DNSServer> NebulaNetwork::dnsServersList() const {
  auto it = config.find("dnsServersList");
  if (it == config.end() || it->is_null()) return {};
  if (!it->is_array()) throw AppError("network configuration \"dnsServersList\" is not a list");
  std::vector<DNSServer> servers;
  for (const auto& entry : *it) servers.push_back(nodeRecordFromJson(entry));
  return servers;
}

}  // namespace app
