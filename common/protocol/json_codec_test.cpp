/*
 * Pins down the exact text the codec writes and the records and errors it reads. The encoding
 * tests compare whole strings, so a change in key order, spacing or escaping fails them, and the
 * table-driven ones and the full request are then decoded and compared with the record they began
 * as. The decoding tests start from hand-written JSON, to reach forms the encoders do not write,
 * such as nulls, unknown keys and wrong types. Tables of rows drive most of the cases, with the
 * row's name put into the trace so that a failure tells which row it was.
 */
#include "common/protocol/json_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace common::protocol {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

// Each row runs both ways: record to text, then text back to an equal record. The second half
// shows that leaving out "data" or escaping it loses nothing.
TEST(StatusUpdateJsonTest, EncodesCompactObjectInTableOrder) {
  struct Row {
    const char* name;
    UiStatusUpdate update;
    std::string expected;
  };
  // In the raw strings a backslash is itself a character of the expected JSON. The last row uses
  // ordinary literals instead, because there \xc3\xa9 and \xe2\x82\xac must become real bytes, the
  // UTF-8 forms of é and €.
  const Row rows[] = {
      {"with data",
       {kSourceSupervisor, "2025-03-04T09:15:02+01:00", kUpdateCurrentState, kStateConnected},
       R"({"source":"supervisor","iso8601Time":"2025-03-04T09:15:02+01:00",)"
       R"("updateType":"currentState","data":"connected"})"},
      {"empty data leaves the key out",
       {kSourceSupervisor, "2025-03-04T09:15:02+00:00", kUpdateIpAddress, ""},
       R"({"source":"supervisor","iso8601Time":"2025-03-04T09:15:02+00:00","updateType":"ipAddress"})"},
      {"quotes, backslashes and control characters are escaped",
       {kSourceSupervisor, "t", kUpdateCurrentState, "bad \"x\"\\y\n\t\x01"},
       R"({"source":"supervisor","iso8601Time":"t","updateType":"currentState","data":"bad \"x\"\\y\n\t\u0001"})"},
      {"non-ASCII text stays UTF-8",
       {kSourceSupervisor, "t", kUpdateSupervisorLogFilePath, "/var/lib/Korvane/caf\xc3\xa9 \xe2\x82\xac"},
       "{\"source\":\"supervisor\",\"iso8601Time\":\"t\",\"updateType\":\"supervisorLogFilePath\","
       "\"data\":\"/var/lib/Korvane/caf\xc3\xa9 \xe2\x82\xac\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto encoded = encodeStatusUpdate(row.update);
    // ASSERT rather than EXPECT, since the lines below read the value and there is none after a
    // failure.
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    EXPECT_EQ(*encoded, row.expected);
    auto decoded = decodeStatusUpdate(json::parse(*encoded));
    ASSERT_TRUE(decoded.has_value());
    // The records compare field by field through their defaulted operator==, so a newly added
    // field is covered once a row sets it.
    EXPECT_EQ(*decoded, row.update);
  }
}

TEST(StatusUpdateJsonTest, InvalidUtf8IsAnErrorNotAnException) {
  // The byte 0xff occurs nowhere in valid UTF-8.
  UiStatusUpdate update{kSourceSupervisor, "t", kUpdateCurrentState, "bad \xff byte"};
  auto encoded = encodeStatusUpdate(update);
  ASSERT_FALSE(encoded.has_value());
  // Only the start of the message is checked, as the rest is the library's own wording. The text
  // right after "json: " also shows that the exception tag was cut off.
  EXPECT_THAT(encoded.error().message(), HasSubstr("json: invalid UTF-8 byte"));
  // Here the text ends in 0xc3, which opens a two-byte character whose second byte is absent. It
  // sits in a network's name, so the check is shown to reach texts nested in an array.
  EXPECT_FALSE(encodeTrustedNetworks({TrustedNetwork{"caf\xc3", {}, {}, {}}}).has_value());
}

// The structured values ride as JSON text inside the "data" string.
TEST(StatusUpdateJsonTest, StructuredDataIsJsonInsideJson) {
  // The quotes in the name are there to be escaped twice, once by each encoding.
  auto gateway = encodePrimaryGateway({"Home \"5G\"", "aa:bb:cc:dd:ee:ff", "Home \"5G\" using MAC aa:bb:cc:dd:ee:ff"});
  ASSERT_TRUE(gateway.has_value());
  EXPECT_EQ(*gateway,
            R"({"ssid":"Home \"5G\"","mac":"aa:bb:cc:dd:ee:ff","label":"Home \"5G\" using MAC aa:bb:cc:dd:ee:ff"})");
  auto update = encodeStatusUpdate({kSourceSupervisor, "t", kUpdatePrimaryGateway, *gateway});
  ASSERT_TRUE(update.has_value());
  // One quote in the name is \" in the gateway's text and \\\" in the update, because the second
  // pass escapes both the backslash and the quote.
  EXPECT_EQ(*update,
            R"({"source":"supervisor","iso8601Time":"t","updateType":"primaryGateway","data":")"
            R"({\"ssid\":\"Home \\\"5G\\\"\",\"mac\":\"aa:bb:cc:dd:ee:ff\",)"
            R"(\"label\":\"Home \\\"5G\\\" using MAC aa:bb:cc:dd:ee:ff\"}"})");
  // Two parses undo the two encodings: the outer one gives "data" as a string, the inner one turns
  // that string into an object for the decoder.
  auto inner = json::parse(json::parse(*update)["data"].get<std::string>());
  auto decoded = decodePrimaryGateway(inner);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->ssid, "Home \"5G\"");
}

// The opposite of the rule for "data" in a status update: an empty text here keeps its key.
TEST(StatusUpdateJsonTest, PrimaryGatewayWritesAllKeysEvenWhenEmpty) {
  auto encoded = encodePrimaryGateway({});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded, R"({"ssid":"","mac":"","label":""})");
}

TEST(TrustedNetworksJsonTest, Encoding) {
  struct Row {
    const char* name;
    std::vector<TrustedNetwork> networks;
    std::string expected;
  };
  // The last row gives each network a different single list, which shows that every list is left
  // out on its own account. Its second network also has an empty name, which stays as "name":"".
  const Row rows[] = {
      {"no networks", {}, "[]"},
      {"only a name", {{"Office", {}, {}, {}}}, R"([{"name":"Office"}])"},
      {"all lists, in table order",
       {{"Home", {"AA:BB:CC:DD:EE:FF", "11:22:33:44:55:66"}, {"192.0.2.53"}, {"printer.lan"}}},
       R"([{"name":"Home","gatewayMacs":["AA:BB:CC:DD:EE:FF","11:22:33:44:55:66"],"dnsServers":["192.0.2.53"],)"
       R"("testHosts":["printer.lan"]}])"},
      {"one list only", {{"Cafe", {}, {}, {"a"}}, {"", {"m"}, {}, {}}},
       R"([{"name":"Cafe","testHosts":["a"]},{"name":"","gatewayMacs":["m"]}])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto encoded = encodeTrustedNetworks(row.networks);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, row.expected);
    auto decoded = decodeTrustedNetworks(json::parse(*encoded));
    ASSERT_TRUE(decoded.has_value());
    // An omitted list has to come back as an empty one for this to hold.
    EXPECT_EQ(*decoded, row.networks);
  }
}

// Sets every field of the request, and serves as both the input and the expected result of the
// round trip. The second server has only one address, to show that empty texts inside a server are
// still written, and the network has a single list, so its other two keys must be missing from the
// text.
UiRequest fullRequest() {
  UiRequest request;
  request.action = kActionConnect;
  request.config_yaml = "pki:\n  ca: |\n    x\n";
  request.dns_servers = {{"203.0.113.10", "10.42.0.1", "eu", "1", "Lighthouse"}, {"", "10.42.0.2", "", "", ""}};
  request.exit_node = {"203.0.113.20", "10.42.0.9", "eu", "3", "Exit"};
  request.trusted_networks = {{"Home", {"aa:bb:cc:dd:ee:ff"}, {}, {}}};
  request.split_tunnel_cidrs = {"192.0.2.0/24", "198.51.100.0/24"};
  return request;
}

TEST(UiRequestJsonTest, EncodingLeavesOutEmptyFieldsButKeepsExitNode) {
  // With only the action set, "exitNode" is the one other key expected; the config and the three
  // lists are gone.
  UiRequest request;
  request.action = kActionDisconnect;
  auto encoded = encodeUiRequest(request);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded,
            R"({"action":"vpn.disconnect",)"
            R"("exitNode":{"public_ip":"","nebula_ip":"","region":"","number":"","name":""}})");
}

TEST(UiRequestJsonTest, FullRequestRoundTripsInKeyOrder) {
  auto encoded = encodeUiRequest(fullRequest());
  ASSERT_TRUE(encoded.has_value());
  // The \n in this raw string is the two-character JSON escape, while the config in fullRequest
  // holds real line breaks.
  EXPECT_EQ(*encoded,
            R"({"action":"vpn.connect","config":"pki:\n  ca: |\n    x\n",)"
            R"("dnsServers":[{"public_ip":"203.0.113.10","nebula_ip":"10.42.0.1","region":"eu","number":"1",)"
            R"("name":"Lighthouse"},)"
            R"({"public_ip":"","nebula_ip":"10.42.0.2","region":"","number":"","name":""}],)"
            R"("exitNode":{"public_ip":"203.0.113.20","nebula_ip":"10.42.0.9","region":"eu","number":"3",)"
            R"("name":"Exit"},)"
            R"("trustedNetworks":[{"name":"Home","gatewayMacs":["aa:bb:cc:dd:ee:ff"]}],)"
            R"("splitTunnelCidrs":["192.0.2.0/24","198.51.100.0/24"]})");
  auto decoded = decodeUiRequest(json::parse(*encoded));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  // Compares with a freshly built request, so nothing done to the first one could hide a
  // difference.
  EXPECT_EQ(*decoded, fullRequest());
}

TEST(UiRequestJsonTest, DecodingAcceptsAbsentNullAndUnknownKeys) {
  struct Row {
    const char* name;
    std::string text;
    UiRequest expected;
  };
  // Most rows expect this same request, since unknown, null and empty parts must leave no mark on
  // the result.
  UiRequest connect;
  connect.action = kActionConnect;
  UiRequest with_cidr = connect;
  // The empty first item is what the null in the row's list turns into; dropping it would shift
  // the items after it.
  with_cidr.split_tunnel_cidrs = {"", "192.0.2.0/24"};
  UiRequest with_network = connect;
  // Likewise the first network stands for a null item, and the second has a name alone, its
  // "gatewayMacs" being null and its other lists absent.
  with_network.trusted_networks = {{}, {"Home", {}, {}, {}}};
  const Row rows[] = {
      {"unknown key ignored", R"({"action":"vpn.connect","future":{"x":[1,2]},"also":7})", connect},
      {"exitNode null is no exit node", R"({"action":"vpn.connect","exitNode":null})", connect},
      {"empty exitNode object", R"({"action":"vpn.connect","exitNode":{}})", connect},
      {"null fields read as empty",
       R"({"action":"vpn.connect","config":null,"dnsServers":null,"trustedNetworks":null,"splitTunnelCidrs":null})",
       connect},
      {"null list items read as empty", R"({"action":"vpn.connect","splitTunnelCidrs":[null,"192.0.2.0/24"]})",
       with_cidr},
      {"null network and partial network",
       R"({"action":"vpn.connect","trustedNetworks":[null,{"name":"Home","gatewayMacs":null}]})", with_network},
      {"top-level null is an empty request", "null", UiRequest{}},
      {"empty object", "{}", UiRequest{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decodeUiRequest(json::parse(row.text));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, row.expected);
  }
}

// Messages are compared in full, so the wording, the path and the type name are all fixed by these
// rows.
TEST(UiRequestJsonTest, WrongTypesAreErrorsNamingTheField) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // The rows go from plain fields through lists and nested records to the top level. A wrong list
  // names the list type, as in "[]DnsServer", a wrong item names the item type, and neither gives
  // a position. The top-level rows speak of a "value" instead of a "field".
  const Row rows[] = {
      {"number for action", R"({"action":5})",
       "json: cannot unmarshal number into field UiRequest.action of type string"},
      {"bool for config", R"({"config":true})",
       "json: cannot unmarshal bool into field UiRequest.config of type string"},
      {"object for list", R"({"splitTunnelCidrs":{"a":1}})",
       "json: cannot unmarshal object into field UiRequest.splitTunnelCidrs of type []string"},
      {"number in text list", R"({"splitTunnelCidrs":["a",1]})",
       "json: cannot unmarshal number into field UiRequest.splitTunnelCidrs of type string"},
      {"string for dnsServers", R"({"dnsServers":"10.0.0.1"})",
       "json: cannot unmarshal string into field UiRequest.dnsServers of type []DnsServer"},
      {"array item not an object", R"({"dnsServers":[[]]})",
       "json: cannot unmarshal array into field UiRequest.dnsServers of type DnsServer"},
      {"number for a server's number", R"({"dnsServers":[{"number":3}]})",
       "json: cannot unmarshal number into field UiRequest.dnsServers.number of type string"},
      {"array for exitNode", R"({"exitNode":[]})",
       "json: cannot unmarshal array into field UiRequest.exitNode of type ExitNode"},
      {"number in exitNode", R"({"exitNode":{"public_ip":1}})",
       "json: cannot unmarshal number into field UiRequest.exitNode.public_ip of type string"},
      {"object for trustedNetworks", R"({"trustedNetworks":{}})",
       "json: cannot unmarshal object into field UiRequest.trustedNetworks of type []TrustedNetwork"},
      {"number in gatewayMacs", R"({"trustedNetworks":[{"gatewayMacs":[1]}]})",
       "json: cannot unmarshal number into field UiRequest.trustedNetworks.gatewayMacs of type string"},
      {"top-level number", "42", "json: cannot unmarshal number into value of type UiRequest"},
      {"top-level array", R"([{"action":"vpn.connect"}])", "json: cannot unmarshal array into value of type UiRequest"},
      {"top-level string", R"("vpn.connect")", "json: cannot unmarshal string into value of type UiRequest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decodeUiRequest(json::parse(row.text));
    // Has to stop the test here, because error() may be read only when there is no value.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), row.message);
    // The kind matters apart from the text, as code can branch on it without reading the message.
    EXPECT_EQ(decoded.error().kind(), common::ErrorKind::kInvalid);
  }
}

TEST(OtherRecordsJsonTest, WrongTypesAreErrors) {
  // The remaining decoders are checked for failure only, not for their wording: first a wrong
  // field, then a wrong top-level kind.
  EXPECT_FALSE(decodeStatusUpdate(json::parse(R"({"data":1})")).has_value());
  EXPECT_FALSE(decodeStatusUpdate(json::parse("[]")).has_value());
  EXPECT_FALSE(decodePrimaryGateway(json::parse(R"({"mac":false})")).has_value());
  // A single network is not taken for a list of one; the outer value has to be an array.
  EXPECT_FALSE(decodeTrustedNetworks(json::parse(R"({"name":"x"})")).has_value());
  // Here the outer array is right, and the error comes from a key inside its item.
  EXPECT_FALSE(decodeTrustedNetworks(json::parse(R"([{"testHosts":"x"}])")).has_value());
  // Null is the exception to the array rule and reads as a list without items.
  auto empty = decodeTrustedNetworks(json::parse("null"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace common::protocol
