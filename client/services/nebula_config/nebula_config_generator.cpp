/*
 * Builds the Nebula configuration as an ordered JSON map and hands it to writeNebulaYaml() as the
 * last step. The order of the assignments is the order of the sections in the text. Sections are
 * picked one by one from the network's configuration, so client-side entries such as its name stay
 * out. All changes, the exit node's routes included, are made on copies.
 */
#include "client/services/nebula_config/nebula_config_generator.h"

#include "client/services/nebula_config/nebula_yaml_writer.h"
#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Nebula's socket buffers: 10 MiB each.
constexpr int kSocketBufferBytes = 10 * 1024 * 1024;
// The final line break makes the writer use a literal block, the form a PEM text with line breaks
// gets.
constexpr char kRedacted[] = "<redacted>\n";

// A missing section becomes null and is still written, so the set of top-level keys stays the
// same.
Json valueOrNull(const Json& config, const char* key) {
  auto it = config.find(key);
  return it == config.end() ? Json(nullptr) : *it;
}

Json unsafeRoute(const char* route, const std::string& via) {
  Json entry = Json::object();
  entry["route"] = route;
  entry["via"] = via;
  entry["install"] = true;
  return entry;
}

}  // namespace

std::string NebulaConfigGenerator::generateYamlConfig(const NebulaNetwork& network,
                                                      const std::optional<ExitNode>& exitNode,
                                                      YamlConfigOptions options) {
  auto ca = network.ca();
  // At least one CA is needed because front() is taken below; further ones are not written.
  if (ca.empty()) throw AppError("Nebula configuration has no CA certificate");
  auto cert = network.certInfo();
  if (!cert) throw AppError("Nebula configuration has no certificate");
  const Json& config = network.config;

  Json out = Json::object();
  Json pki = Json::object();
  pki["ca"] = options.redactCerts ? kRedacted : ca.front().rawCert;
  pki["cert"] = options.redactCerts ? kRedacted : cert->rawCert;
  if (options.redactCerts) {
    pki["key"] = kRedacted;
  } else {
    // Read just for the unredacted form. Unlike a missing CA or certificate, a missing key is no
    // error and is written as null.
    auto key = network.key();
    pki["key"] = key ? Json(*key) : Json(nullptr);
  }
  out["pki"] = std::move(pki);
  out["static_host_map"] = valueOrNull(config, "static_host_map");
  out["firewall"] = valueOrNull(config, "firewall");
  out["lighthouse"] = valueOrNull(config, "lighthouse");

  Json listen = Json::object();
  listen["host"] = "[::]";
  listen["port"] = network.port();
  listen["read_buffer"] = kSocketBufferBytes;
  listen["write_buffer"] = kSocketBufferBytes;
  out["listen"] = std::move(listen);

  Json logging = Json::object();
  logging["format"] = "text";
  logging["level"] = network.logVerbosity();
  out["logging"] = std::move(logging);

  out["punchy"] = valueOrNull(config, "punchy");
  out["cipher"] = valueOrNull(config, "cipher");
  out["tun"] = valueOrNull(config, "tun");

  if (exitNode) {
    // Refers to the copy inside `out`. Routes the network itself brought under "unsafe_routes" are
    // replaced, not added to, while the other "tun" entries stay.
    Json& tun = out["tun"];
    if (tun.is_null()) tun = Json::object();
    if (!tun.is_object()) throw AppError("Nebula configuration \"tun\" is not a map");
    // Two halves instead of 0.0.0.0/0, so they win over the default route
    // without replacing it.
    tun["unsafe_routes"] =
        Json::array({unsafeRoute("0.0.0.0/1", exitNode->nebula_ip), unsafeRoute("128.0.0.0/1", exitNode->nebula_ip)});
  }
  return writeNebulaYaml(out);
}

}  // namespace app
