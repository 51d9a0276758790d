/*
 * Compares the generated YAML with exact text, so section order, indentation and quoting are all
 * part of what is checked. assembledNetwork() supplies a complete configuration, and the tests
 * take a fresh one and remove, null or add entries before generating. The cases cover the plain
 * output, missing sections, exit-node routes, redaction, awkward keys from the server and missing
 * certificates.
 */
#include "client/services/nebula_config/nebula_config_generator.h"

#include <gtest/gtest.h>

#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// The CA and the key end with a line break and the certificate does not, so the expected text
// shows both block forms, "|" and "|-".
constexpr char kCa[] = "-----BEGIN NEBULA CERTIFICATE-----\nQ0E=\n-----END NEBULA CERTIFICATE-----\n";
constexpr char kCert[] = "-----BEGIN NEBULA CERTIFICATE-----\nQ0VSVA==\n-----END NEBULA CERTIFICATE-----";
constexpr char kKey[] = "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nS0VZ\n-----END NEBULA X25519 PRIVATE KEY-----\n";

// A network as the assembly leaves it, with keys in the assembly's order.
NebulaNetwork assembledNetwork() {
  // The returned configuration also holds entries the generator has to leave out, such as "name",
  // "id" and "dnsServersList", and its sections stand in another order than in the output:
  // "cipher" is second here but next to last there.
  NebulaNetwork network("korvane", "lab");
  network.config = Json::parse(R"j({
    "pki": {"ca_expanded": {"details": {"name": "Lab CA"}}, "cert_expanded": {"details": {"name": "node_1"}}},
    "cipher": "aes",
    "static_host_map": {"10.1.0.1": ["203.0.113.10:4242"]},
    "lighthouse": {"am_lighthouse": false, "hosts": ["10.1.0.1"]},
    "listen": {"port": 4243},
    "punchy": {"punch": true},
    "firewall": {"outbound": [{"port": "any", "proto": "any", "host": "any"}], "inbound": []},
    "tun": {"dev": "halcyra0"},
    "name": "Halcyra Access (Lab)",
    "id": "node_1",
    "dnsServersList": [],
    "lastManagedUpdate": "2026-01-01T00:00:00",
    "logVerbosity": "info"
  })j");
  // The PEM texts are set after parsing, which spares escaping their line breaks inside the JSON
  // literal.
  network.config["pki"]["ca"] = kCa;
  network.config["pki"]["cert"] = kCert;
  network.config["pki"]["key"] = kKey;
  // The key is held twice, here and under "pki", yet the output may show it just once, in the
  // "pki" section.
  network.config["key"] = kKey;
  return network;
}

// The second field is the nebula_ip, the address the routes' "via" has to show; the first must not
// appear there.
const ExitNode kExit{"203.0.113.20", "10.1.0.2", "eu", "1", "exit-1"};

TEST(NebulaConfigGeneratorTest, WritesTheFixedKeysInOrderAndLeavesTheRestOut) {
  // The host and the buffer sizes come from the generator (10 * 1024 * 1024 = 10485760), while
  // port 4243 and level "info" come from the network.
  const std::string expected =
      "\"pki\":\n"
      "  \"ca\": |\n"
      "    -----BEGIN NEBULA CERTIFICATE-----\n"
      "    Q0E=\n"
      "    -----END NEBULA CERTIFICATE-----\n"
      "  \"cert\": |-\n"
      "    -----BEGIN NEBULA CERTIFICATE-----\n"
      "    Q0VSVA==\n"
      "    -----END NEBULA CERTIFICATE-----\n"
      "  \"key\": |\n"
      "    -----BEGIN NEBULA X25519 PRIVATE KEY-----\n"
      "    S0VZ\n"
      "    -----END NEBULA X25519 PRIVATE KEY-----\n"
      "\"static_host_map\":\n"
      "  \"10.1.0.1\":\n"
      "    - \"203.0.113.10:4242\"\n"
      "\"firewall\":\n"
      "  \"outbound\":\n"
      "    - \"port\": \"any\"\n"
      "      \"proto\": \"any\"\n"
      "      \"host\": \"any\"\n"
      "  \"inbound\": []\n"
      "\"lighthouse\":\n"
      "  \"am_lighthouse\": false\n"
      "  \"hosts\":\n"
      "    - \"10.1.0.1\"\n"
      "\"listen\":\n"
      "  \"host\": \"[::]\"\n"
      "  \"port\": 4243\n"
      "  \"read_buffer\": 10485760\n"
      "  \"write_buffer\": 10485760\n"
      "\"logging\":\n"
      "  \"format\": \"text\"\n"
      "  \"level\": \"info\"\n"
      "\"punchy\":\n"
      "  \"punch\": true\n"
      "\"cipher\": \"aes\"\n"
      "\"tun\":\n"
      "  \"dev\": \"halcyra0\"\n";
  EXPECT_EQ(NebulaConfigGenerator::generateYamlConfig(assembledNetwork(), std::nullopt), expected);
}

TEST(NebulaConfigGeneratorTest, MissingValuesAreNullAndMissingListenGivesPortZero) {
  NebulaNetwork network = assembledNetwork();
  // Without "listen" the port is 0, and without "logVerbosity" the level is still "info", so
  // neither line turns into null.
  for (const char* key : {"listen", "punchy", "cipher", "tun", "lighthouse", "logVerbosity"}) network.config.erase(key);
  // A section that is present but null gives the same output as one that is missing.
  network.config["firewall"] = nullptr;
  std::string yaml = NebulaConfigGenerator::generateYamlConfig(network, std::nullopt);
  EXPECT_NE(yaml.find("\"listen\":\n  \"host\": \"[::]\"\n  \"port\": 0\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\"firewall\": null\n\"lighthouse\": null\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\"level\": \"info\"\n\"punchy\": null\n\"cipher\": null\n\"tun\": null\n"), std::string::npos) << yaml;
}

TEST(NebulaConfigGeneratorTest, ExitNodeAddsTwoUnsafeRoutesWithoutChangingTheNetwork) {
  NebulaNetwork network = assembledNetwork();
  // A full copy, so the comparison after generating would catch a route written into the network's
  // own "tun".
  const Json before = network.config;
  std::string with_exit = NebulaConfigGenerator::generateYamlConfig(network, kExit);
  EXPECT_NE(with_exit.find("\"tun\":\n"
                           "  \"dev\": \"halcyra0\"\n"
                           "  \"unsafe_routes\":\n"
                           "    - \"route\": \"0.0.0.0/1\"\n"
                           "      \"via\": \"10.1.0.2\"\n"
                           "      \"install\": true\n"
                           "    - \"route\": \"128.0.0.0/1\"\n"
                           "      \"via\": \"10.1.0.2\"\n"
                           "      \"install\": true\n"),
            std::string::npos)
      << with_exit;
  EXPECT_EQ(network.config, before);
  // A second run on the same network without an exit node shows that nothing is carried over from
  // the first.
  std::string without = NebulaConfigGenerator::generateYamlConfig(network, std::nullopt);
  EXPECT_EQ(without.find("unsafe_routes"), std::string::npos);
}

TEST(NebulaConfigGeneratorTest, ExitNodeReplacesReceivedRoutesAndMakesAMissingTun) {
  NebulaNetwork network = assembledNetwork();
  network.config["tun"]["unsafe_routes"] = Json::parse(R"([{"route": "10.9.0.0/16", "via": "10.1.0.9"}])");
  // Without an exit node, received routes are passed through as part of "tun".
  std::string received = NebulaConfigGenerator::generateYamlConfig(network, std::nullopt);
  EXPECT_NE(received.find("10.9.0.0/16"), std::string::npos);
  std::string replaced = NebulaConfigGenerator::generateYamlConfig(network, kExit);
  EXPECT_EQ(replaced.find("10.9.0.0/16"), std::string::npos);

  // A null "tun" has to become a map before routes can be put in it, and then holds nothing but
  // them.
  network.config["tun"] = nullptr;
  std::string made = NebulaConfigGenerator::generateYamlConfig(network, kExit);
  EXPECT_NE(made.find("\"tun\":\n  \"unsafe_routes\":\n    - \"route\": \"0.0.0.0/1\"\n"), std::string::npos) << made;
}

TEST(NebulaConfigGeneratorTest, RedactedOutputHidesOnlyThePkiTexts) {
  NebulaNetwork network = assembledNetwork();
  std::string plain = NebulaConfigGenerator::generateYamlConfig(network, kExit);
  std::string redacted = NebulaConfigGenerator::generateYamlConfig(network, kExit, {.redactCerts = true});
  // The check runs on into "static_host_map" to show that nothing follows the three placeholders
  // in "pki".
  EXPECT_TRUE(
      redacted.starts_with("\"pki\":\n  \"ca\": |\n    <redacted>\n  \"cert\": |\n    <redacted>\n  \"key\": |\n    <redacted>\n"
                           "\"static_host_map\":\n"))
      << redacted;
  // Searches the whole text for the body line of the key, so the copy outside "pki" would be
  // noticed too.
  EXPECT_EQ(redacted.find("S0VZ"), std::string::npos);
  // From "static_host_map" on, both texts must be equal to the last character, exit-node routes
  // included.
  EXPECT_EQ(plain.substr(plain.find("\"static_host_map\":")), redacted.substr(redacted.find("\"static_host_map\":")));
}

TEST(NebulaConfigGeneratorTest, ServerKeysStayInsideTheirSection) {
  NebulaNetwork network = assembledNetwork();
  // Written raw, the line break would end the "tun" entry and start a top-level "sshd", so the
  // whole generation has to fail.
  network.config["tun"]["x: 1\nsshd"] = Json{{"listen", "0.0.0.0:22"}};
  EXPECT_THROW(NebulaConfigGenerator::generateYamlConfig(network, std::nullopt), AppError);

  // The same key with a blank in place of the line break is harmless once quoted, and is accepted
  // as an ordinary entry.
  network = assembledNetwork();
  network.config["tun"]["x: 1 sshd"] = 1;
  network.config["static_host_map"]["10.1.0.9\": [\"x\"]"] = Json::array({"203.0.113.9:4242"});
  std::string yaml = NebulaConfigGenerator::generateYamlConfig(network, kExit);
  // The leading line break and two blanks in the search text prove that the key sits one level
  // deep, inside its section.
  EXPECT_NE(yaml.find("\n  \"x: 1 sshd\": 1\n"), std::string::npos) << yaml;
  // The quotes inside the key come out escaped, so they do not close it early.
  EXPECT_NE(yaml.find("\n  \"10.1.0.9\\\": [\\\"x\\\"]\":\n"), std::string::npos) << yaml;
}

TEST(NebulaConfigGeneratorTest, FailsWithoutPkiCaOrCertificate) {
  struct Row {
    const char* name;
    std::function<void(Json&)> spoil;
  };
  // The rows remove the expanded details and leave the PEM texts in place: the raw text alone does
  // not count as having a CA or a certificate.
  const std::vector<Row> rows = {
      {"no pki", [](Json& c) { c.erase("pki"); }},
      {"no CA", [](Json& c) { c["pki"].erase("ca_expanded"); }},
      {"no certificate", [](Json& c) { c["pki"].erase("cert_expanded"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so one row's damage does not hide another's.
    NebulaNetwork network = assembledNetwork();
    row.spoil(network.config);
    EXPECT_THROW(NebulaConfigGenerator::generateYamlConfig(network, std::nullopt), AppError);
  }
}

}  // namespace
}  // namespace app
