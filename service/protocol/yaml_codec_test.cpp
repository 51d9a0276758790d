/*
 * Checks both YAML formats by exact text and by reading back. For saved requests, roundTrip
 * encodes a request, decodes the result and returns what was read, so tests compare whole structs
 * and look at the emitted text where layout matters. The decoding tests start from handwritten
 * text instead: absent keys, syntax errors, wrong kinds and bytes that are not UTF-8. The trusted
 * networks tests do the same for the other file, whose decoder gives a list or an error and no
 * partial result.
 */
#include "service/protocol/yaml_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>


namespace wardend::protocol {
namespace {

using namespace common::protocol;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ASSERT macros cannot be used in a function that returns a value, so a failed encoding is
// recorded and an empty request returned. The streamed error texts are evaluated only when their
// check fails, which is when an error exists.
UiRequest roundTrip(const UiRequest& request, std::string* emitted = nullptr) {
  auto encoded = encodeSavedRequestYaml(request);
  EXPECT_TRUE(encoded.has_value()) << encoded.error().message();
  if (!encoded) return {};
  if (emitted != nullptr) *emitted = *encoded;
  DecodedSavedRequest decoded = decodeSavedRequestYaml(*encoded);
  EXPECT_FALSE(decoded.error.has_value()) << decoded.error->message() << "\n" << *encoded;
  return decoded.request;
}

TEST(SavedRequestYamlTest, EmptyRequestWritesEveryKey) {
  auto encoded = encodeSavedRequestYaml(UiRequest{});
  ASSERT_TRUE(encoded.has_value());
  // Compared whole because key order and the spelling of emptiness are part of the format: empty
  // text is "", an empty list is [], and the exit node writes its five keys even when each is
  // empty.
  EXPECT_EQ(*encoded,
            "action: \"\"\n"
            "configyaml: \"\"\n"
            "dnsservers: []\n"
            "exitnode:\n"
            "  publicip: \"\"\n"
            "  nebulaip: \"\"\n"
            "  region: \"\"\n"
            "  number: \"\"\n"
            "  name: \"\"\n"
            "trustednetworks: []\n"
            "splittunnelcidrs: []\n");
  EXPECT_EQ(roundTrip(UiRequest{}), UiRequest{});
}

TEST(SavedRequestYamlTest, ConnectRequestLayout) {
  UiRequest request;
  request.action = kActionConnect;
  // The single final newline is what a plain | block keeps, and the inner quotes pass unescaped
  // because a literal block has no escapes.
  request.config_yaml = "pki:\n  ca: x\nstatic_host_map:\n  \"10.42.0.1\": [\"203.0.113.10:4242\"]\n";
  request.dns_servers = {{"203.0.113.10", "10.42.0.1", "eu-west", "1", "Lighthouse"}};
  request.exit_node = {"203.0.113.20", "10.42.0.9", "eu-west", "3", "Exit 3"};
  request.trusted_networks = {{"Home", {"aa:bb:cc:dd:ee:ff"}, {}, {}}, {"Office", {}, {}, {}}};
  request.split_tunnel_cidrs = {"192.0.2.0/24"};
  std::string emitted;
  EXPECT_EQ(roundTrip(request, &emitted), request);
  EXPECT_EQ(emitted,
            "action: vpn.connect\n"
            "configyaml: |\n"
            "  pki:\n"
            "    ca: x\n"
            "  static_host_map:\n"
            "    \"10.42.0.1\": [\"203.0.113.10:4242\"]\n"
            "dnsservers:\n"
            "- publicip: 203.0.113.10\n"
            "  nebulaip: 10.42.0.1\n"
            "  region: eu-west\n"
            "  number: \"1\"\n"
            "  name: Lighthouse\n"
            "exitnode:\n"
            "  publicip: 203.0.113.20\n"
            "  nebulaip: 10.42.0.9\n"
            "  region: eu-west\n"
            "  number: \"3\"\n"
            "  name: \"Exit 3\"\n"
            "trustednetworks:\n"
            "- name: Home\n"
            "  gatewayMacs:\n"
            "  - aa:bb:cc:dd:ee:ff\n"
            "- name: Office\n"
            "splittunnelcidrs:\n"
            "- 192.0.2.0/24\n");
}

// Texts that YAML would read as another type, or that carry its special
// characters, come back exactly.
TEST(SavedRequestYamlTest, TrickyTextsRoundTrip) {
  // Left plain, the first texts could resolve to booleans, numbers or null; later ones hold
  // indicators, edge spaces or line breaks, or bytes such as 0x01 that need an escape in double
  // quotes.
  const std::string texts[] = {"yes", "No", "on", "1", "0x10", "1.5", "null", "~", "", ": ", "a: b", " lead",
                               "trail ", "#", "# c", "a #b", "- x", "[a]", "{a}", "*x", "&x", "!x", "|", ">",
                               "'", "\"", "\\", "\x01\x7f", "caf\xc3\xa9", "two\nlines", "\n", "tab\t"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    UiRequest request;
    request.action = text;
    request.dns_servers = {{text, text, text, text, text}};
    request.exit_node = {text, text, text, text, text};
    request.trusted_networks = {{text, {text}, {text}, {text}}};
    // Two equal entries also show that duplicates are kept.
    request.split_tunnel_cidrs = {text, text};
    EXPECT_EQ(roundTrip(request), request);
  }
}

TEST(SavedRequestYamlTest, ConfigurationsRoundTrip) {
  struct Row {
    const char* name;
    std::string config;
    bool literal;
  };
  // Builds about 600 KB: 20,000 lines of roughly 30 bytes. The first line starts with two spaces,
  // so a block holding it must also state its indentation.
  std::string big;
  for (int i = 0; i < 20000; ++i) {
    big += "  - host" + std::to_string(i) + ": \"203.0.113." + std::to_string(i % 250) + "\"\n";
  }
  // The flag tells whether a literal block is expected. Carriage returns rule it out because YAML
  // readers turn \r\n into \n inside a block, and \x01 because it is not allowed unescaped;
  // quoting carries both.
  const Row rows[] = {
      {"ends with a newline", "a: 1\nb: 2\n", true},
      {"no final newline", "a: 1\nb: 2", true},
      {"single line", "a: 1", true},
      {"several final newlines", "a: 1\n\n\n", true},
      {"only newlines", "\n\n", false},
      {"first line indented", "  indented: 1\nx: 2\n", true},
      {"leading blank lines", "\n\nafter: blank\n", true},
      {"blank-only line with spaces", "  \nabc\n", true},
      {"trailing spaces", "a: 1   \nb: 2  \n", true},
      {"comments and document markers", "# top\n---\na: 1 # c\n...\n", true},
      {"tabs", "\tkey: value\n", true},
      {"carriage returns", "a: 1\r\nb: 2\r\n", false},
      {"control characters", "a: \x01\n", false},
      {"large", big, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UiRequest request;
    request.action = kActionConnect;
    request.config_yaml = row.config;
    std::string emitted;
    UiRequest back = roundTrip(request, &emitted);
    // Using == inside EXPECT_TRUE keeps a failure from printing both configurations, which matters
    // for the large row.
    EXPECT_TRUE(back.config_yaml == row.config) << emitted.substr(0, 400);
    // Matches up to the bar, so a header with a chomping or indentation mark after it, such as |-
    // or |+, still counts as literal.
    EXPECT_EQ(emitted.find("configyaml: |") != std::string::npos, row.literal) << emitted.substr(0, 400);
  }
}

TEST(SavedRequestYamlTest, InvalidUtf8IsAnEncodingError) {
  UiRequest request;
  // The byte 0xff occurs in no UTF-8 text, so quoting cannot help; the encoder refuses and names
  // the path to the field.
  request.exit_node.name = "bad \xff";
  auto encoded = encodeSavedRequestYaml(request);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_THAT(encoded.error().message(), StartsWith("exitnode: name: "));
}

TEST(SavedRequestYamlTest, DecodingAcceptsMissingNullAndUnknownKeys) {
  struct Row {
    const char* name;
    std::string text;
    UiRequest expected;
  };
  UiRequest connect;
  connect.action = kActionConnect;
  UiRequest with_network = connect;
  // The second, empty network is what the null list item below becomes: it keeps its place as a
  // default entry instead of being dropped.
  with_network.trusted_networks = {{"Home", {"AA:BB"}, {}, {}}, {}};
  const Row rows[] = {
      {"empty file", "", UiRequest{}},
      {"only the action", "action: vpn.connect\n", connect},
      {"nulls everywhere",
       "action: vpn.connect\nconfigyaml: ~\ndnsservers: null\nexitnode:\ntrustednetworks:\nsplittunnelcidrs:\n",
       connect},
      {"unknown keys", "action: vpn.connect\nfuture: [1, {a: b}]\nexitnode: {extra: 1}\n", connect},
      {"flow style and a null list item",
       "action: vpn.connect\ntrustednetworks: [{name: Home, gatewayMacs: [AA:BB]}, null]\n", with_network},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DecodedSavedRequest decoded = decodeSavedRequestYaml(row.text);
    EXPECT_FALSE(decoded.error.has_value()) << decoded.error->message();
    EXPECT_EQ(decoded.request, row.expected);
  }
}

TEST(SavedRequestYamlTest, SyntaxErrorKeepsWhatWasRead) {
  // The quote opened before broken is never closed, so it swallows the exitnode lines. The
  // server's publicip was read before that and stays; its nebulaip and the exit node keep their
  // defaults.
  DecodedSavedRequest decoded = decodeSavedRequestYaml(
      "action: vpn.connect\n"
      "configyaml: |\n"
      "  a: 1\n"
      "dnsservers:\n"
      "- publicip: 203.0.113.10\n"
      "  nebulaip: 'broken\n"
      "exitnode:\n"
      "  publicip: 203.0.113.20\n");
  ASSERT_TRUE(decoded.error.has_value());
  EXPECT_THAT(decoded.error->message(), StartsWith("yaml: line "));
  EXPECT_EQ(decoded.request.action, kActionConnect);
  EXPECT_EQ(decoded.request.config_yaml, "a: 1\n");
  ASSERT_EQ(decoded.request.dns_servers.size(), 1u);
  EXPECT_EQ(decoded.request.dns_servers[0].public_ip, "203.0.113.10");
  EXPECT_EQ(decoded.request.dns_servers[0].nebula_ip, "");
  EXPECT_EQ(decoded.request.exit_node, ExitNode{});
}

TEST(SavedRequestYamlTest, WrongKindsAreErrorsButOtherFieldsStillRead) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // In the first row configyaml follows the faulty action, so it is read only if decoding goes on
  // past a wrong kind. Columns count from one: the key, colon and space take eight, which puts the
  // bracket at 9.
  const Row rows[] = {
      {"list for action", "action: [a]\nconfigyaml: x\n",
       "yaml: line 1 column 9: action: cannot read a sequence as a scalar"},
      {"text for a list", "configyaml: x\nsplittunnelcidrs: 10.0.0.0/8\n",
       "splittunnelcidrs: cannot read a scalar as a sequence"},
      {"list for exitnode", "configyaml: x\nexitnode: [a]\n", "exitnode: cannot read a sequence as a mapping"},
      {"mapping in a text list", "configyaml: x\ntrustednetworks:\n- name: a\n  testHosts: [{a: b}]\n",
       "trustednetworks.testHosts: cannot read a mapping as a scalar"},
      {"mapping for a server field", "configyaml: x\ndnsservers:\n- name: {a: b}\n",
       "dnsservers.name: cannot read a mapping as a scalar"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DecodedSavedRequest decoded = decodeSavedRequestYaml(row.text);
    ASSERT_TRUE(decoded.error.has_value());
    EXPECT_THAT(decoded.error->message(), HasSubstr(row.message));
    EXPECT_EQ(decoded.request.config_yaml, "x");
  }
  // Here the root itself has the wrong kind, so the message names the saved request instead of a
  // key.
  DecodedSavedRequest not_mapping = decodeSavedRequestYaml("- action\n");
  ASSERT_TRUE(not_mapping.error.has_value());
  EXPECT_THAT(not_mapping.error->message(), HasSubstr("saved request: cannot read a sequence as a mapping"));
}

// Found by fuzzing: a directive line with bytes that are not UTF-8 made the
// YAML library loop forever, so a damaged file stalled the service's start.
TEST(SavedRequestYamlTest, TextThatIsNotUtf8IsAnErrorNotAStall) {
  for (std::string text : {std::string("action: vpn.connect\n%\xfe\n"),
                           std::string("action: vpn.connect\n%% '[\"203.0.42.0.1\"\x8e\n"),
                           std::string("action: vpn.connect\nconfigyaml: \"\xc3\"\n")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    DecodedSavedRequest decoded = decodeSavedRequestYaml(text);
    ASSERT_TRUE(decoded.error.has_value());
    EXPECT_EQ(decoded.error->message(), "yaml: text is not valid UTF-8");
    // Unlike after a syntax error, the readable action line at the top is not kept: the text is
    // refused as a whole.
    EXPECT_EQ(decoded.request, UiRequest{});
  }
}

TEST(TrustedNetworksYamlTest, RoundTrip) {
  const std::vector<TrustedNetwork> networks = {
      {"Home", {"AA:BB:CC:DD:EE:FF", "11:22:33:44:55:66"}, {"192.0.2.53"}, {"printer.lan", "yes"}},
      {"only a name", {}, {}, {}},
      {"", {}, {}, {"t"}},
  };
  auto encoded = encodeTrustedNetworksYaml(networks);
  ASSERT_TRUE(encoded.has_value());
  // Empty lists are left out, but a name is written even when empty. The word yes is quoted
  // because YAML 1.1 readers take it for a boolean.
  EXPECT_EQ(*encoded,
            "networks:\n"
            "- name: Home\n"
            "  gatewayMacs:\n"
            "  - AA:BB:CC:DD:EE:FF\n"
            "  - \"11:22:33:44:55:66\"\n"
            "  dnsServers:\n"
            "  - 192.0.2.53\n"
            "  testHosts:\n"
            "  - printer.lan\n"
            "  - \"yes\"\n"
            "- name: \"only a name\"\n"
            "- name: \"\"\n"
            "  testHosts:\n"
            "  - t\n");
  auto decoded = decodeTrustedNetworksYaml(*encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, networks);
}

TEST(TrustedNetworksYamlTest, NoNetworks) {
  auto encoded = encodeTrustedNetworksYaml({});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded, "networks: []\n");
  for (const char* text : {"", "# nothing\n", "networks: []\n", "networks:\n", "{}\n", "other: 1\n", "---\n"}) {
    SCOPED_TRACE(text);
    auto decoded = decodeTrustedNetworksYaml(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_TRUE(decoded->empty());
  }
}

// Found by fuzzing (see TextThatIsNotUtf8IsAnErrorNotAStall).
TEST(TrustedNetworksYamlTest, TextThatIsNotUtf8IsAnErrorNotAStall) {
  for (std::string text : {std::string("netorks:\n% - n\btw\xfe\xffks:\n  \n   "), std::string("%\xfe"),
                           std::string("networks:\n%\x80\n"), std::string("networks:\n- name: \"\xc3\"\n")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto decoded = decodeTrustedNetworksYaml(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "yaml: text is not valid UTF-8");
  }
}

TEST(TrustedNetworksYamlTest, MalformedFilesAreErrors) {
  // In order: an unclosed list, text for the list, a list as the root, a list for a name, and a
  // key indented less than its entry. Syntax faults and wrong kinds alike must report a line.
  for (const char* text : {"networks: [\n", "networks: abc\n", "- name: a\n", "networks:\n- name: [a]\n",
                           "networks:\n  - name: a\n name: b\n"}) {
    SCOPED_TRACE(text);
    auto decoded = decodeTrustedNetworksYaml(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_THAT(decoded.error().message(), StartsWith("yaml: line "));
  }
}

}  // namespace
}  // namespace wardend::protocol
