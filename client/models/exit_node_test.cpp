/*
 * Pins down how a JSON node record becomes an ExitNode and how the protocol's writer turns one
 * back into JSON. Reading and writing meet in the last test, where a DNS record goes out through
 * dnsServerJson and must come back equal.
 */
#include "client/models/exit_node.h"

#include <gtest/gtest.h>

#include "client/utils/app_error.h"
#include "common/protocol/json_codec.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

TEST(ExitNodeTest, NumberIsTheTextFormOfWhateverItHolds) {
  struct Row {
    const char* name;
    Json json;
    std::string number;
  };
  // The base has no "number" on purpose: it serves as the "missing" row, and the other rows work
  // on copies of it.
  const Json base = {{"public_ip", "203.0.113.20"}, {"nebula_ip", "10.1.0.2"}, {"region", "eu"}, {"name", "exit-1"}};
  auto with = [&](Json number) {
    Json j = base;
    j["number"] = std::move(number);
    return j;
  };
  const std::vector<Row> rows = {
      {"integer", with(7), "7"},       {"text", with("12"), "12"},
      {"missing", base, "null"},       {"json null", with(nullptr), "null"},
      {"boolean", with(true), "true"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExitNode node = nodeRecordFromJson(row.json);
    EXPECT_EQ(node.number, row.number);
    EXPECT_EQ(node.public_ip, "203.0.113.20");
    EXPECT_EQ(node.nebula_ip, "10.1.0.2");
    EXPECT_EQ(node.region, "eu");
    EXPECT_EQ(node.name, "exit-1");
  }
}

TEST(ExitNodeTest, EmptyObjectGivesEmptyTextsAndTextFieldsAreRequiredOtherwise) {
  EXPECT_EQ(nodeRecordFromJson(Json::object()), ExitNode{});
  EXPECT_EQ(nodeRecordFromJson(Json::object()), DNSServer{});
  // Only the missing "name" makes this throw, since a missing "number" is allowed.
  EXPECT_THROW(nodeRecordFromJson(Json{{"public_ip", "a"}, {"nebula_ip", "b"}, {"region", "c"}}), AppError);
  EXPECT_THROW(nodeRecordFromJson(Json{{"public_ip", 1}, {"nebula_ip", "b"}, {"region", "c"}, {"name", "d"}}),
               AppError);
  // An empty array is refused too, because the object check comes before the shortcut for empty
  // input.
  EXPECT_THROW(nodeRecordFromJson(Json::array()), AppError);
}

TEST(ExitNodeTest, WritesTheFiveKeysInOrder) {
  ExitNode node{"203.0.113.20", "10.1.0.2", "eu", "7", "exit-1"};
  EXPECT_EQ(common::protocol::dnsServerJson(node).dump(),
            R"({"public_ip":"203.0.113.20","nebula_ip":"10.1.0.2","region":"eu","number":"7","name":"exit-1"})");
  // A number of "null" is written as a text, so it reads back as the same four letters.
  DNSServer dns{"", "10.1.0.53", "", "null", "dns"};
  EXPECT_EQ(nodeRecordFromJson(common::protocol::dnsServerJson(dns)), dns);
}

}  // namespace
}  // namespace app
