/*
 * Checks the writer in two ways: against the exact text it should give, and by reading that text
 * back with the YAML reader and comparing the result with the input. The second check catches
 * output that looks right but means something else. The remaining tests cover keys and texts the
 * writer must refuse, and the limit on the length of a key.
 */
#include "client/services/nebula_config/nebula_yaml_writer.h"

#include <gtest/gtest.h>

#include "client/utils/app_error.h"
#include "common/yaml.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// What a YAML reader makes of the text, in the writer's own terms: plain
// scalars are null, booleans or numbers, every quoted or block scalar a text.
Json readBack(const common::yaml::Value& value) {
  using common::yaml::NodeKind;
  // Walks the tree from the top, calling itself for the children, and keeps the order of map
  // entries, which the comparison of ordered maps depends on.
  if (value.kind == NodeKind::kMapping) {
    Json map = Json::object();
    for (const auto& [key, child] : value.entries) map[key] = readBack(child);
    return map;
  }
  if (value.kind == NodeKind::kSequence) {
    Json list = Json::array();
    for (const auto& item : value.items) list.push_back(readBack(item));
    return list;
  }
  // Has to come before the plain cases: a quoted "true" or "{}" is a text and must not turn into a
  // boolean or a map.
  if (value.style != common::yaml::ScalarStyle::kPlain) return value.text;
  if (value.text == "{}") return Json::object();
  if (value.text == "[]") return Json::array();
  // The plain scalars left are null, booleans and numbers, which YAML and JSON spell alike here.
  // Any other plain text makes the parser throw, so a text written without quotes fails the test.
  return Json::parse(value.text);
}

Json readBack(const std::string& yaml) {
  auto tree = common::yaml::readTree(yaml);
  // Text the reader rejects ends the test with its message instead of being compared as an empty
  // tree.
  if (tree.error) throw AppError(tree.error->message());
  return readBack(tree.value);
}

TEST(NebulaYamlWriterTest, WritesEachKindOfValueByItsRule) {
  struct Row {
    const char* name;
    Json value;
    const char* yaml;
  };
  // The "|2" rows need the indicator because their first line starts with blanks of its own. In
  // the nested one the key "k" stands at column 4, so the block is indented by 6; "b" follows 6
  // blanks, and "a" follows 8, two of them its own.
  const std::vector<Row> rows = {
      {"keys in map order", Json::parse(R"({"b": 1, "a": 2})"), "\"b\": 1\n\"a\": 2\n"},
      {"empty map, list, text and null", Json::parse(R"({"m": {}, "l": [], "t": "", "n": null})"),
       "\"m\": {}\n\"l\": []\n\"t\": \"\"\n\"n\": null\n"},
      {"numbers and booleans", Json::parse(R"({"i": -3, "f": 1.5, "t": true, "f2": false})"),
       "\"i\": -3\n\"f\": 1.5\n\"t\": true\n\"f2\": false\n"},
      {"quoting of backslash and quote", Json{{"t", R"(a\b "c")"}}, "\"t\": \"a\\\\b \\\"c\\\"\"\n"},
      {"text ending with a line break", Json{{"pem", "line 1\nline 2\n"}}, "\"pem\": |\n  line 1\n  line 2\n"},
      {"text without final line break", Json{{"pem", "line 1\nline 2"}}, "\"pem\": |-\n  line 1\n  line 2\n"},
      {"block whose first line begins with a blank", Json{{"t", "  a\nb\n"}}, "\"t\": |2\n    a\n  b\n"},
      {"such a block in a map in a list", Json{{"l", Json::array({Json{{"k", "  a\nb"}}})}},
       "\"l\":\n  - \"k\": |2-\n        a\n      b\n"},
      {"nested map", Json::parse(R"({"outer": {"inner": {"x": "y"}}})"), "\"outer\":\n  \"inner\":\n    \"x\": \"y\"\n"},
      {"list of maps", Json::parse(R"({"rules": [{"port": "any", "host": "any"}, {"port": 53}]})"),
       "\"rules\":\n  - \"port\": \"any\"\n    \"host\": \"any\"\n  - \"port\": 53\n"},
      {"list of lists and texts", Json::parse(R"({"l": [["a"], "b", []]})"),
       "\"l\":\n  - - \"a\"\n  - \"b\"\n  - []\n"},
      {"block text inside a list", Json{{"l", Json::array({"x\ny\n"})}}, "\"l\":\n  - |\n    x\n    y\n"},
      {"map keys that look like addresses", Json::parse(R"({"10.1.0.1": ["203.0.113.10:4242"]})"),
       "\"10.1.0.1\":\n  - \"203.0.113.10:4242\"\n"},
      {"keys with YAML syntax stay one key", Json{{"x: 1 # sshd", 1}, {"a\"b\\c", 2}, {"", 3}, {"true", 4}},
       "\"x: 1 # sshd\": 1\n\"a\\\"b\\\\c\": 2\n\"\": 3\n\"true\": 4\n"},
      {"texts may hold tabs and any UTF-8", Json{{"t", "a\tb \u00e9 \u4e2d"}}, "\"t\": \"a\tb \u00e9 \u4e2d\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string yaml = writeNebulaYaml(row.value);
    EXPECT_EQ(yaml, row.yaml);
    EXPECT_EQ(readBack(yaml), row.value) << yaml;
  }
}

TEST(NebulaYamlWriterTest, AKeyFromTheServerCannotAddAKeyOfItsOwn) {
  // Four ways to break a line: LF, CR LF, U+2028 and U+0085. The last two are easy to miss because
  // they are several bytes long in UTF-8.
  for (const char* key : {"x: 1\nsshd", "x\r\nsshd: {}", "x\xe2\x80\xa8sshd: 1", "x\xc2\x85sshd: 1"}) {
    SCOPED_TRACE(key);
    Json config = Json{{"tun", Json{{"dev", "halcyra0"}, {key, 1}}}};
    EXPECT_THROW(writeNebulaYaml(config), AppError);
  }
  // The same kind of key without a line break is allowed, and must come back as one key inside
  // "tun".
  Json spaced = Json{{"tun", Json{{"dev", "halcyra0"}, {"x: 1 sshd: {}", 1}}}};
  const Json back = readBack(writeNebulaYaml(spaced));
  EXPECT_EQ(back, spaced);
  // "tun" is still the sole top-level key, so nothing has moved out of its section.
  EXPECT_EQ(back.size(), 1u);
}

TEST(NebulaYamlWriterTest, RefusesWhatYamlWouldReadAsSomethingElse) {
  struct Row {
    const char* name;
    Json value;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows,
  // such as the "b" of "b: 1". The NUL row passes its length, as the string would otherwise end at
  // the NUL. The overlong row is a two-byte spelling of a line break, and the surrogate row spells
  // U+D800.
  const std::vector<Row> rows = {
      {"line break in a key", Json{{"a\nb", 1}}},
      {"tab in a key", Json{{"a\tb", 1}}},
      {"carriage return in a text", Json{{"t", "a\rb: 1"}}},
      {"carriage return in a block", Json{{"t", "-----BEGIN-----\r\nsshd: 1\n"}}},
      {"NUL in a text", Json{{"t", std::string("a\0b", 3)}}},
      {"escape in a text", Json{{"t", "a\x1b[2Jb"}}},
      {"DEL in a key", Json{{"a\x7f", 1}}},
      {"next line (U+0085) in a list item", Json{{"l", Json::array({"a\xc2\x85" "b: 1"})}}},
      {"line separator in a block", Json{{"t", "a\nb\xe2\x80\xa9" "c: 1\n"}}},
      {"byte-order mark", Json{{"t", "\xef\xbb\xbf" "a"}}},
      {"bytes that are not UTF-8", Json{{"t", "a\xff"}}},
      {"overlong encoding", Json{{"t", "\xc0\x8a"}}},
      {"truncated sequence", Json{{"t", "a\xe2\x80"}}},
      {"surrogate", Json{{"t", "\xed\xa0\x80"}}},
      {"key too long once quoted", Json{{std::string(1023, 'k'), 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(writeNebulaYaml(row.value), AppError);
  }
  // The limit counts the two quotes: 1022 + 2 = 1024 is just allowed, while the 1023 of the last
  // row above gives 1025.
  EXPECT_NO_THROW(writeNebulaYaml(Json{{std::string(1022, 'k'), 1}}));
}

}  // namespace
}  // namespace app
