/*
 * Pins down the lenient reading of the gateway records, the exact JSON they are written as, and
 * which bad inputs leave a log line. The two decoder tests run tables of named rows, each with the
 * data, the expected value and whether a failure must be logged.
 */
#include "client/services/vpn/gateway_records.h"

#include <gtest/gtest.h>

#include "client/services/vpn/vpn_test_support.h"

namespace app {
namespace {

TEST(GatewayRecordsTest, TrustedNetworkReadsOnlyTheKindsItExpects) {
  auto network = TrustedNetwork::fromJson(nlohmann::json::parse(
      R"({"name":7,"gatewayMacs":["aa:bb",3,null,"cc:dd"],"dnsServers":"1.1.1.1","testHosts":{"a":"b"},"x":1})"));
  // The number and the null drop out of gatewayMacs while their neighbours stay; the text and the
  // object given in place of lists become empty lists, and the unknown key "x" is ignored.
  EXPECT_EQ(network, (TrustedNetwork{"", {"aa:bb", "cc:dd"}, {}, {}}));
  EXPECT_EQ(TrustedNetwork::fromJson(nlohmann::json::object()), TrustedNetwork{});
}

TEST(GatewayRecordsTest, TrustedNetworkWritesNameAlwaysAndListsOnlyWhenNotEmpty) {
  EXPECT_EQ(TrustedNetwork{"Home"}.toJson().dump(), R"({"name":"Home"})");
  EXPECT_EQ(TrustedNetwork{}.toJson().dump(), R"({"name":""})");
  TrustedNetwork full{"Office", {"aa:bb"}, {"10.0.0.53"}, {"intranet"}};
  EXPECT_EQ(full.toJson().dump(),
            R"({"name":"Office","gatewayMacs":["aa:bb"],"dnsServers":["10.0.0.53"],"testHosts":["intranet"]})");
  // Writing and then reading gives an equal record when every field is filled.
  EXPECT_EQ(TrustedNetwork::fromJson(nlohmann::json::parse(full.toJson().dump())), full);
}

TEST(GatewayRecordsTest, TrustedNetworksDataDecodesLeniently) {
  testing::LogCapture log;
  struct Row {
    const char* name;
    // nullopt stands for an update without "data" and is passed as nullptr, which differs from a
    // JSON null.
    std::optional<nlohmann::json> data;
    std::vector<TrustedNetwork> want;
    bool logged;
  };
  // Except in the "not text" row, the JSON here is wrapped in a text, as the service sends it.
  // That row holds a real array, which is refused although the text "[]" is accepted.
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
    // The capture collects lines over all rows, so each row compares the count before and after
    // its own call.
    const std::size_t before = log.count("Failed to parse trustedNetworks data \"");
    EXPECT_EQ(decodeTrustedNetworks(row.data ? &*row.data : nullptr), row.want);
    EXPECT_EQ(log.count("Failed to parse trustedNetworks data \"") - before, row.logged ? 1u : 0u);
  }
  // The data appears in the line as the raw text, without a second layer of JSON quoting.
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
  // A wrong kind inside the object only empties that field, without a log line; a text that holds
  // an array fails as a whole and is logged.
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
  // One filled field is enough for the gateway to count as known.
  EXPECT_FALSE((PrimaryGatewayInfo{"", "aa", ""}).empty());
}

}  // namespace
}  // namespace app
