/*
 * Pins how the gateway records are decoded, how a network is written, and that the two agree.
 * Tables of rows run the decoders over unset, malformed and partly usable data, checking both the
 * result and whether a failure line was logged. A last test feeds the shared encoders' output to
 * the decoders and expects the same values back.
 */
#include "client/services/vpn/gateway_records.h"

#include <gtest/gtest.h>

#include "client/services/vpn/vpn_test_support.h"
#include "common/protocol/json_codec.h"

namespace app {
namespace {

TEST(GatewayRecordsTest, TrustedNetworkReadsOnlyTheKindsItExpects) {
  // The name 7 reads as empty, and 3 and null are dropped from the MACs while the order of the
  // rest stays. A lone text where a list belongs is not turned into a list of one, and the unknown
  // key "x" is ignored.
  auto network = trustedNetworkFromJson(nlohmann::json::parse(
      R"({"name":7,"gatewayMacs":["aa:bb",3,null,"cc:dd"],"dnsServers":"1.1.1.1","testHosts":{"a":"b"},"x":1})"));
  EXPECT_EQ(network, (TrustedNetwork{"", {"aa:bb", "cc:dd"}, {}, {}}));
  EXPECT_EQ(trustedNetworkFromJson(nlohmann::json::object()), TrustedNetwork{});
}

TEST(GatewayRecordsTest, TrustedNetworkWritesNameAlwaysAndListsOnlyWhenNotEmpty) {
  using common::protocol::trustedNetworkJson;
  // The writer leaves out empty lists and the reader takes a missing list as empty, so leaving
  // them out loses nothing on the way back.
  EXPECT_EQ(trustedNetworkJson(TrustedNetwork{"Home"}).dump(), R"({"name":"Home"})");
  EXPECT_EQ(trustedNetworkJson(TrustedNetwork{}).dump(), R"({"name":""})");
  TrustedNetwork full{"Office", {"aa:bb"}, {"10.0.0.53"}, {"intranet"}};
  EXPECT_EQ(trustedNetworkJson(full).dump(),
            R"({"name":"Office","gatewayMacs":["aa:bb"],"dnsServers":["10.0.0.53"],"testHosts":["intranet"]})");
  EXPECT_EQ(trustedNetworkFromJson(nlohmann::json::parse(trustedNetworkJson(full).dump())), full);
}

TEST(GatewayRecordsTest, TrustedNetworksDataDecodesLeniently) {
  testing::LogCapture log;
  struct Row {
    const char* name;
    // No value stands for an absent "data" key and reaches the decoder as nullptr, which is
    // distinct from a value holding JSON null.
    std::optional<nlohmann::json> data;
    std::vector<TrustedNetwork> want;
    bool logged;
  };
  // Data built from a string is a JSON text, the kind the decoder expects. So "[]" as text is a
  // valid empty list, while the "not text" row holds a real JSON array and must log a failure.
  const std::vector<Row> rows = {
      {"absent", std::nullopt, {}, false},
      {"empty text", nlohmann::json(""), {}, false},
      {"empty array", nlohmann::json("[]"), {}, false},
      {"object", nlohmann::json(R"({"name":"x"})"), {}, false},
      {"not JSON", nlohmann::json("[{oops"), {}, true},
      {"not text", nlohmann::json::array(), {}, true},
      {"object then number",
       nlohmann::json(R"([{"name":"Home","gatewayMacs":["aa:bb:cc:dd:ee:ff"]},5])"),
       {TrustedNetwork{"Home", {"aa:bb:cc:dd:ee:ff"}, {}, {}}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The capture gathers lines across all rows, so each row compares the count with the one taken
    // before its own call.
    const std::size_t before = log.count("Failed to parse trustedNetworks data \"");
    EXPECT_EQ(decodeTrustedNetworks(row.data ? &*row.data : nullptr), row.want);
    EXPECT_EQ(log.count("Failed to parse trustedNetworks data \"") - before, row.logged ? 1u : 0u);
  }
  EXPECT_TRUE(log.contains("Failed to parse trustedNetworks data \"[{oops\": "));
}

TEST(GatewayRecordsTest, PrimaryGatewayDataDecodesLeniently) {
  testing::LogCapture log;
  struct Row {
    const char* name;
    std::optional<nlohmann::json> data;
    PrimaryGatewayInfo want;
    bool logged;
  };
  // Here "[1,2]" is expected to log, unlike the object in the trusted-network table, since a
  // gateway of the wrong shape counts as a failure. A wrong kind inside an object, such as the
  // ssid 1, empties that field alone and logs nothing.
  const std::vector<Row> rows = {
      {"absent", std::nullopt, {}, false},
      {"null", nlohmann::json(nullptr), {}, false},
      {"full",
       nlohmann::json(R"({"ssid":"Cafe","mac":"aa:bb:cc:dd:ee:ff","label":"Cafe using MAC aa:bb:cc:dd:ee:ff"})"),
       {"Cafe", "aa:bb:cc:dd:ee:ff", "Cafe using MAC aa:bb:cc:dd:ee:ff"},
       false},
      {"kinds that are not text", nlohmann::json(R"({"ssid":1,"mac":"aa:bb"})"), {"", "aa:bb", ""}, false},
      {"array", nlohmann::json("[1,2]"), {}, true},
      {"not JSON", nlohmann::json("{"), {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = log.count("Failed to parse primaryGateway data \"");
    EXPECT_EQ(decodePrimaryGateway(row.data ? &*row.data : nullptr), row.want);
    EXPECT_EQ(log.count("Failed to parse primaryGateway data \"") - before, row.logged ? 1u : 0u);
  }
  EXPECT_TRUE(PrimaryGatewayInfo{}.empty());
  // A MAC alone, with neither SSID nor label, is enough for a gateway not to be empty.
  EXPECT_FALSE((PrimaryGatewayInfo{"", "aa", ""}).empty());
}

// The client reads back, unchanged and without a failure line, what the
// service writes as update data with the shared encoders.
TEST(GatewayRecordsTest, UpdateDataTheServiceWritesReadsBackUnchanged) {
  testing::LogCapture log;
  // The quotes and the UTF-8 bytes check the escaping, as the JSON is itself carried inside a JSON
  // text.
  const std::vector<std::vector<TrustedNetwork>> network_rows = {
      {},
      {TrustedNetwork{"Office"}},
      {TrustedNetwork{"Home \"5G\"", {"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"}, {"192.0.2.53"}, {"printer.lan"}},
       TrustedNetwork{"caf\xc3\xa9", {}, {}, {"intranet"}}},
  };
  for (const auto& networks : network_rows) {
    SCOPED_TRACE(networks.size());
    auto data = common::protocol::encodeTrustedNetworks(networks);
    ASSERT_TRUE(data.has_value());
    // The decoder wants a JSON string holding the encoded text, not the parsed array, so the text
    // is wrapped and not parsed here.
    const nlohmann::json value(*data);
    EXPECT_EQ(decodeTrustedNetworks(&value), networks);
  }
  const PrimaryGatewayInfo gateway_rows[] = {
      {},
      {"Cafe", "aa:bb:cc:dd:ee:ff", "Cafe using MAC aa:bb:cc:dd:ee:ff"},
      {"", "aa:bb:cc:dd:ee:ff", "Wired using MAC aa:bb:cc:dd:ee:ff"},
      {"Home \"5G\" caf\xc3\xa9", "11:22:33:44:55:66", "x"},
  };
  for (const auto& gateway : gateway_rows) {
    SCOPED_TRACE(gateway.label);
    auto data = common::protocol::encodePrimaryGateway(gateway);
    ASSERT_TRUE(data.has_value());
    const nlohmann::json value(*data);
    EXPECT_EQ(decodePrimaryGateway(&value), gateway);
  }
  // Both decoders begin their failure line with these words, so one count covers the two loops.
  EXPECT_EQ(log.count("Failed to parse"), 0u);
}

}  // namespace
}  // namespace app
