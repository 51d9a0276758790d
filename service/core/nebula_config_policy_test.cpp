/*
 * Feeds whole YAML documents to checkNebulaConfig, some that must pass and some that must fail
 * with a given reason. The documents are joined from shared fragments, so a row spells out little
 * more than what sets it apart. The order of the pieces matters: the tun section comes last, and
 * indented text put after it becomes part of it. Each table runs in a loop that traces the row's
 * name, so a failure tells which case broke.
 */
#include "service/core/nebula_config_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wardend::core {
namespace {

// The client generator's output for its test network, byte for byte as its
// own tests expect it (client/services/nebula_config/nebula_config_generator_test.cpp).
const std::string kPki =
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
    "    -----END NEBULA X25519 PRIVATE KEY-----\n";
// Holds every allowed section except pki and tun. A row can therefore add its own tun section
// after it without creating a duplicate key, which the YAML reader would refuse before the policy
// is reached.
const std::string kBody =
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
    "\"cipher\": \"aes\"\n";
// Ends inside the tun mapping: text appended with two spaces of indent adds another tun key, while
// text without indent starts a new top-level section.
const std::string kTun = "\"tun\":\n  \"dev\": \"halcyra0\"\n";
// Starts at an indent of two, so it is valid only directly after the "tun:" line or after other
// tun keys. Both gateways must stay equal to kExit, or the rows that pass kExit as the exit node
// are refused.
const std::string kExitRoutes =
    "  \"unsafe_routes\":\n"
    "    - \"route\": \"0.0.0.0/1\"\n"
    "      \"via\": \"10.1.0.2\"\n"
    "      \"install\": true\n"
    "    - \"route\": \"128.0.0.0/1\"\n"
    "      \"via\": \"10.1.0.2\"\n"
    "      \"install\": true\n";
// Built when the program starts from the strings above. Within one source file such initialization
// follows the order of definition, so the fragments must stay above this line.
const std::string kGenerated = kPki + kBody + kTun;
const std::string kGeneratedWithExit = kGenerated + kExitRoutes;
constexpr const char* kExit = "10.1.0.2";

// Guards against a policy grown too strict: a key the client writes but the lists lack would show
// up here as a refusal.
TEST(NebulaConfigPolicyTest, AcceptsWhatTheClientAndTheLabSend) {
  struct Row {
    const char* name;
    std::string config;
    // An empty text means that the request has no exit node.
    const char* exit_node;
  };
  // Beyond the full documents, the rows pin what counts as absent: null sections, an empty text, a
  // text of comments only, a missing tun.dev, and an empty route list without an exit node. The
  // lab row repeats the same content in flow style with plain and single-quoted scalars, since the
  // policy must judge the parsed tree and not the notation.
  const std::vector<Row> rows = {
      {"generator output without exit node", kGenerated, ""},
      {"generator output with exit node", kGeneratedWithExit, kExit},
      // A network whose received configuration lacks the optional parts.
      {"generator output with null sections", kPki + "\"static_host_map\":\n  \"10.1.0.1\":\n    - \"203.0.113.10:4242\"\n"
                                                     "\"firewall\": null\n\"lighthouse\": null\n\"listen\":\n  \"host\": \"[::]\"\n"
                                                     "  \"port\": 0\n  \"read_buffer\": 10485760\n  \"write_buffer\": 10485760\n"
                                                     "\"logging\":\n  \"format\": \"text\"\n  \"level\": \"info\"\n"
                                                     "\"punchy\": null\n\"cipher\": null\n\"tun\": null\n",
       ""},
      {"generator output with a tunnel made for the exit node", kPki + kBody + "\"tun\":\n" + kExitRoutes, kExit},
      // The shape lab/connect.sh and the lab tests send: flow collections, single quotes.
      {"lab configuration",
       kPki + "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n"
              "firewall:\n  outbound: [{port: any, proto: any, host: any}]\n  inbound: [{port: any, proto: icmp, host: any}]\n"
              "lighthouse:\n  am_lighthouse: false\n  interval: 60\n  hosts: ['10.42.0.1']\n"
              "listen: {host: '[::]', port: 0, read_buffer: 10485760, write_buffer: 10485760}\n"
              "logging: {format: text, level: info}\npunchy: {punch: true}\ncipher: aes\n"
              "tun:\n  dev: halcyra0\n  mtu: 1300\n  unsafe_routes:\n"
              "    - {route: 0.0.0.0/1, via: 10.42.0.20, install: true}\n"
              "    - {route: 128.0.0.0/1, via: 10.42.0.20, install: true}\n",
       "10.42.0.20"},
      {"empty configuration", "", ""},
      {"only comments", "# nothing here\n", ""},
      {"only static hosts", "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n", ""},
      {"no tunnel device named", kPki + kBody + "tun:\n  mtu: 1300\n", ""},
      {"empty unsafe routes without exit node", kGenerated + "  unsafe_routes: []\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const common::Status st = checkNebulaConfig(row.config, row.exit_node);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(st.has_value()) << st.error().message();
  }
}

// Each row carries one reason to be refused, and the expected text shows which check must catch
// it. A row that fails for another reason, such as a slip in its YAML, does not pass unnoticed.
TEST(NebulaConfigPolicyTest, RefusesEachForbiddenKeyAndNamesIt) {
  struct Row {
    const char* name;
    std::string config;
    const char* exit_node;
    // A prefix of the message, not all of it. Rows can stop before the parser's own wording, as in
    // "config is not valid YAML: ", or before the exit node's address.
    std::string reason;
  };
  // A `ca` that passes. As pki is checked in the order ca, cert, key, the rows for `cert` and
  // `key` need it to show that the check goes on past a good first entry.
  const std::string pemCa = "  ca: |\n    -----BEGIN NEBULA CERTIFICATE-----\n    Q0E=\n    -----END NEBULA CERTIFICATE-----\n";
  const std::vector<Row> rows = {
      {"sshd debug console", kGenerated + "sshd:\n  enabled: true\n  listen: 127.0.0.1:2222\n", "",
       "key \"sshd\" is not allowed"},
      {"stats listener", kGenerated + "stats:\n  type: prometheus\n  listen: 127.0.0.1:8080\n", "",
       "key \"stats\" is not allowed"},
      {"relay service", kGenerated + "relay:\n  am_relay: true\n", "", "key \"relay\" is not allowed"},
      {"unknown top-level key", kGenerated + "handshakes:\n  try_interval: 1s\n", "",
       "key \"handshakes\" is not allowed"},
      {"pki.ca as a path", "pki:\n  ca: /etc/shadow\n", "", "pki.ca must be inline PEM text, not a path"},
      {"pki.cert as a path", "pki:\n" + pemCa + "  cert: /root/.ssh/id_rsa\n", "",
       "pki.cert must be inline PEM text, not a path"},
      {"pki.key as a path", "pki:\n" + pemCa + "  key: ./host.key\n", "", "pki.key must be inline PEM text, not a path"},
      {"pki.key as a list", "pki:\n  key: [a, b]\n", "", "pki.key must be inline PEM text, not a path"},
      {"pki.key with BEGIN only inside", "pki:\n  key: \"/tmp/-----BEGIN x-----\"\n", "",
       "pki.key must be inline PEM text, not a path"},
      {"pki blocklist", "pki:\n" + pemCa + "  blocklist: []\n", "", "key \"pki.blocklist\" is not allowed"},
      {"tunnel device renamed", kPki + kBody + "tun:\n  dev: eth0\n", "", "tun.dev must be \"halcyra0\""},
      {"tunnel device as a list", kPki + kBody + "tun:\n  dev: [halcyra0]\n", "", "tun.dev must be \"halcyra0\""},
      {"unknown tun key", kPki + kBody + "tun:\n  dev: halcyra0\n  script: /bin/sh\n", "",
       "key \"tun.script\" is not allowed"},
      {"unsafe routes without exit node", kGeneratedWithExit, "",
       "tun.unsafe_routes is allowed only with an exit node in the request"},
      {"unsafe routes via another node", kGeneratedWithExit, "10.1.0.9",
       "tun.unsafe_routes may only route 0.0.0.0/1 and 128.0.0.0/1 via the exit node 10.1.0.9"},
      {"unsafe route to another range", kGenerated + "  unsafe_routes:\n    - route: 192.168.0.0/16\n      via: 10.1.0.2\n",
       kExit, "tun.unsafe_routes may only route 0.0.0.0/1 and 128.0.0.0/1 via the exit node 10.1.0.2"},
      {"unsafe route for the whole space", kGenerated + "  unsafe_routes:\n    - {route: 0.0.0.0/0, via: 10.1.0.2}\n",
       kExit, "tun.unsafe_routes may only route"},
      {"unsafe route half twice",
       kGenerated + "  unsafe_routes:\n    - {route: 0.0.0.0/1, via: 10.1.0.2}\n    - {route: 0.0.0.0/1, via: 10.1.0.2}\n",
       kExit, "tun.unsafe_routes may only route"},
      {"unsafe route with a list of gateways", kGenerated + "  unsafe_routes:\n    - {route: 0.0.0.0/1, via: [10.1.0.2]}\n",
       kExit, "tun.unsafe_routes may only route"},
      {"unsafe route with another key", kGenerated + "  unsafe_routes:\n    - {route: 0.0.0.0/1, via: 10.1.0.2, metric: 1}\n",
       kExit, "key \"metric\" is not allowed in tun.unsafe_routes"},
      {"unsafe routes as a map", kGenerated + "  unsafe_routes: {route: 0.0.0.0/1}\n", kExit,
       "tun.unsafe_routes may only route"},
      {"merge key smuggles a lighthouse DNS server",
       "firewall:\n  conntrack: &dns {serve_dns: true}\nlighthouse:\n  <<: *dns\n", "",
       "key \"<<\" (a merge) is not allowed under lighthouse"},
      {"merge key inside an allowed section", kPki + "firewall:\n  <<: {outbound_action: drop}\n", "",
       "key \"<<\" (a merge) is not allowed under firewall"},
      {"merge key at the top", "<<: {sshd: {enabled: true}}\n", "", "key \"<<\" is not allowed"},
      {"listen opens a second socket kind", "listen:\n  host: '[::]'\n  ssh: 22\n", "",
       "key \"listen.ssh\" is not allowed"},
      {"logging to a file", "logging:\n  level: info\n  file: /etc/passwd\n", "", "key \"logging.file\" is not allowed"},
      {"section of the wrong shape", "tun: halcyra0\n", "", "tun must be a mapping"},
      {"cipher as a mapping", "cipher: {name: aes}\n", "", "cipher must be a text"},
      {"document that is a list", "- sshd\n", "", "config is a sequence, not a mapping"},
      {"not YAML", "pki: [unclosed\n", "", "config is not valid YAML: "},
      {"duplicate keys", "tun:\n  dev: halcyra0\ntun:\n  dev: eth0\n", "", "config is not valid YAML: "},
      // Found by fuzzing: the YAML library crashed on these, and with it the service.
      {"a NUL after a complex key", std::string("? ::\t\0", 6), "",
       "config is not valid YAML: yaml: character U+0000 is not allowed"},
      {"a tab before a block indicator in an explicit key", "? N:\t?", "",
       "config is not valid YAML: yaml: line 1 column 5: cannot use tab for indentation of block entry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const common::Status st = checkNebulaConfig(row.config, row.exit_node);
    // An assertion, because the lines below read the error, which a success does not have. It
    // leaves the whole test, so later rows do not run after such a failure.
    ASSERT_FALSE(st.has_value());
    // Holds for the YAML errors too: callers see one kind whether the text could not be parsed or
    // broke a rule.
    EXPECT_TRUE(common::isPermission(st.error()));
    EXPECT_TRUE(st.error().message().starts_with(row.reason)) << st.error().message();
  }
}

// Both keys are valid in Nebula, so only their absence from the section's list refuses them.
// Adding either to that list fails this test.
TEST(NebulaConfigPolicyTest, LighthouseKeysThatServeDnsAreRefused) {
  struct Row {
    const char* name;
    // Indented by two spaces, so that it continues the lighthouse mapping opened just before it.
    std::string lighthouse;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"serve_dns", "  serve_dns: true\n", "key \"lighthouse.serve_dns\" is not allowed"},
      {"dns listener address", "  dns:\n    host: 0.0.0.0\n    port: 53\n", "key \"lighthouse.dns\" is not allowed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fragment sits in the middle: `am_lighthouse` before it is allowed, and kTun, which has
    // no indent, closes the mapping after it.
    const common::Status st =
        checkNebulaConfig(kPki + "lighthouse:\n  am_lighthouse: false\n" + row.lighthouse + kTun, "");
    ASSERT_FALSE(st.has_value());
    // Compares the full message, unlike the prefix test above, so the dotted path must appear
    // exactly and nothing may follow it.
    EXPECT_EQ(st.error().message(), row.reason);
  }
}

}  // namespace
}  // namespace wardend::core
