#include "client/services/nebula_config/nebula_yaml_writer.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using Json = nlohmann::ordered_json;

TEST(NebulaYamlWriterTest, WritesEachKindOfValueByItsRule) {
  struct Row {
    const char* name;
    Json value;
    const char* yaml;
  };
  const std::vector<Row> rows = {
      {"keys in map order", Json::parse(R"({"b": 1, "a": 2})"), "b: 1\na: 2\n"},
      {"empty map, list, text and null", Json::parse(R"({"m": {}, "l": [], "t": "", "n": null})"),
       "m: {}\nl: []\nt: \"\"\nn: null\n"},
      {"numbers and booleans", Json::parse(R"({"i": -3, "f": 1.5, "t": true, "f2": false})"),
       "i: -3\nf: 1.5\nt: true\nf2: false\n"},
      {"quoting of backslash and quote", Json{{"t", R"(a\b "c")"}}, "t: \"a\\\\b \\\"c\\\"\"\n"},
      {"text ending with a line break", Json{{"pem", "line 1\nline 2\n"}}, "pem: |\n  line 1\n  line 2\n"},
      {"text without final line break", Json{{"pem", "line 1\nline 2"}}, "pem: |-\n  line 1\n  line 2\n"},
      {"nested map", Json::parse(R"({"outer": {"inner": {"x": "y"}}})"), "outer:\n  inner:\n    x: \"y\"\n"},
      {"list of maps", Json::parse(R"({"rules": [{"port": "any", "host": "any"}, {"port": 53}]})"),
       "rules:\n  - port: \"any\"\n    host: \"any\"\n  - port: 53\n"},
      {"list of lists and texts", Json::parse(R"({"l": [["a"], "b", []]})"), "l:\n  - - \"a\"\n  - \"b\"\n  - []\n"},
      {"block text inside a list", Json{{"l", Json::array({"x\ny\n"})}}, "l:\n  - |\n    x\n    y\n"},
      {"map keys that look like addresses", Json::parse(R"({"10.1.0.1": ["203.0.113.10:4242"]})"),
       "10.1.0.1:\n  - \"203.0.113.10:4242\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(writeNebulaYaml(row.value), row.yaml);
  }
}

}  // namespace
}  // namespace app
