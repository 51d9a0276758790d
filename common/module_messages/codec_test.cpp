/*
 * Checks the codec from outside, through its public functions. Values, calls and replies are
 * encoded, decoded and compared with the original, while handmade broken messages must be refused.
 * The handmade bytes spell out tag numbers and sizes, so they also depend on the wire format
 * staying as it is.
 */
#include "common/module_messages/codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace common::module_messages {
namespace {

TEST(CodecTest, EveryValueKindRoundTrips) {
  struct Row {
    const char* name;
    Value value;
  };
  // The rows aim at edges: both integer limits, empty containers, and a 70000-byte text whose size
  // needs three bytes. The text with a zero byte is built with an explicit length, as the literal
  // would otherwise end at that byte.
  const std::vector<Row> rows = {
      {"null", Value()},
      {"false", Value(false)},
      {"true", Value(true)},
      {"zero", Value(0)},
      {"negative", Value(std::int64_t{-42})},
      {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
      {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
      {"real", Value(3.25)},
      {"negative real", Value(-1e-300)},
      {"empty text", Value("")},
      {"utf8 text", Value("Grüße \"quoted\"\n")},
      {"long text", Value(std::string(70000, 'x'))},
      {"text with zero byte", Value(std::string("a\0b", 3))},
      {"bytes", Value(Bytes{0, 1, 255, 128})},
      {"empty list", Value(ValueList{})},
      {"mixed list", Value(ValueList{Value(1), Value("two"), Value(), Value(false)})},
      {"map", Value(ValueMap{{"a", Value(1)}, {"b", Value(ValueList{Value("x")})}})},
      {"nested map", Value(ValueMap{{"outer", Value(ValueMap{{"inner", Value(2.5)}})}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decodeValue(encodeValue(row.value));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, row.value);
    // Compares the stored alternative as well, so the check on the type does not depend on how
    // Value defines equality.
    EXPECT_EQ(decoded->storage().index(), row.value.storage().index());
  }
}

TEST(CodecTest, IntegerAndRealStayDistinct) {
  auto i = decodeValue(encodeValue(Value(1)));
  auto d = decodeValue(encodeValue(Value(1.0)));
  ASSERT_TRUE(i && d);
  EXPECT_TRUE(i->is<std::int64_t>());
  EXPECT_TRUE(d->is<double>());
  EXPECT_NE(*i, *d);
}

TEST(CodecTest, MalformedInputIsRejected) {
  Bytes good = encodeValue(Value(ValueMap{{"key", Value("value")}}));
  struct Row {
    const char* name;
    Bytes bytes;
  };
  // Each row breaks one rule. {5, 10, 'a'} is a text that claims ten bytes with one left, and {0,
  // 0} is a complete null followed by an extra byte. The cut map loses the last letter of "value",
  // so a size of 5 meets 4 bytes.
  std::vector<Row> rows = {
      {"empty", {}},
      {"unknown tag", {99}},
      {"truncated integer", {3, 1, 2}},
      {"text longer than message", {5, 10, 'a'}},
      {"trailing byte", {0, 0}},
      {"truncated map", Bytes(good.begin(), good.end() - 1)},
  };
  // The pair 7, 1 opens a list of one item, repeated 1000 times around a null. The sizes are all
  // valid, so only the depth limit can refuse it.
  Bytes deep;
  for (int i = 0; i < 1000; ++i) {
    deep.push_back(7);
    deep.push_back(1);
  }
  deep.push_back(0);
  rows.push_back({"nested too deep", deep});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(decodeValue(row.bytes).has_value());
  }
}

TEST(CodecTest, MethodCallsAndRepliesRoundTrip) {
  MethodCall call{"pipe.sendCommand", Value("{\"action\":\"vpn.status\"}")};
  auto decoded_call = decodeMethodCall(encodeMethodCall(call));
  ASSERT_TRUE(decoded_call.has_value());
  EXPECT_EQ(*decoded_call, call);

  struct Row {
    const char* name;
    MethodReply reply;
  };
  // Contains the pairs that are easily confused: a null success against "not implemented", and
  // absent details against null details.
  const std::vector<Row> rows = {
      {"success", MethodReply(Value(true))},
      {"success null", MethodReply(Value())},
      {"error without details", MethodReply(MethodError{"GetError", "none stored", std::nullopt})},
      {"error with null details", MethodReply(MethodError{"c", "m", Value()})},
      {"error with details", MethodReply(MethodError{"c", "m", Value(ValueList{Value(1)})})},
      {"not implemented", MethodReply(NotImplemented{})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decodeReply(encodeReply(row.reply));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, row.reply);
  }
}

}  // namespace
}  // namespace common::module_messages
