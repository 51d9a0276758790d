/*
 * Exercises the stream decoder through its public calls, with the loop a caller would run: feed a
 * piece, take values until none is ready, and finish at the end. decodePieces() does this for the
 * table-driven tests and gathers the values and the first error in an Outcome. Other tests drive
 * the decoder by hand where the state between two calls matters. Together they cover where pieces
 * are cut, malformed input, the behaviour after an error or the end, and the length bound.
 */
#include "service/protocol/request_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/protocol/json_codec.h"

namespace wardend::protocol {
namespace {

using namespace common::protocol;
using ::testing::HasSubstr;
using nlohmann::json;

// A failed decode keeps the values taken before the error, so both members can be filled.
struct Outcome {
  std::vector<json> values;
  std::optional<std::string> error;
};

// Takes every value the decoder has ready; false once it has failed.
bool drain(RequestStreamDecoder& decoder, Outcome& outcome) {
  // The cap turns a decoder that never reports an empty result into a test failure instead of a
  // hang.
  for (int guard = 0; guard < 100000; ++guard) {
    auto next = decoder.next();
    if (!next) {
      outcome.error = next.error().message();
      return false;
    }
    if (!next->has_value()) return true;
    outcome.values.push_back(std::move(**next));
  }
  ADD_FAILURE() << "decoder never ran dry";
  return false;
}

Outcome decodePieces(const std::vector<std::string>& pieces) {
  RequestStreamDecoder decoder;
  Outcome outcome;
  for (const auto& piece : pieces) {
    decoder.feed(piece);
    if (!drain(decoder, outcome)) return outcome;
  }
  decoder.finish();
  // A number at the end of the last piece appears only here: 4 and 2 give 42 once finish() has
  // ruled out more digits.
  drain(decoder, outcome);
  return outcome;
}

std::vector<std::string> bytesOf(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

TEST(RequestStreamTest, DecodesValuesWhateverThePieces) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<json> expected;
  };
  const std::string connect = R"({"action":"vpn.connect"})";
  // The cuts at 15 and 22 fall inside the config string: the first right after b{, the second
  // between the escaped backslash and the closing quote. The third piece thus begins with a quote
  // that must end the string, since the backslash before it is already used up.
  const std::string tricky = R"({"config":"a}b{c\"]}\\","x":[{"y":"[\""}]})";
  const json tricky_value = {{"config", "a}b{c\"]}\\"}, {"x", json::array({{{"y", "[\""}}})}};
  const Row rows[] = {
      {"one request", {connect}, {json::parse(connect)}},
      {"two requests in one piece", {connect + R"({"action":"vpn.disconnect"})"},
       {json::parse(connect), {{"action", "vpn.disconnect"}}}},
      {"one request split in two", {R"({"act)", R"(ion":"vpn.connect"})"}, {json::parse(connect)}},
      {"white space around and between", {" \n\t", connect + "\r\n  ", " " + connect + "\n"},
       {json::parse(connect), json::parse(connect)}},
      {"braces and escaped quotes inside strings, split inside the string",
       {tricky.substr(0, 15), tricky.substr(15, 7), tricky.substr(22)}, {tricky_value}},
      {"split right after a backslash", {R"({"a":"x\)", R"("y"})"}, {{{"a", "x\"y"}}}},
      {"top-level scalars", {R"(1 true false null "s" -2.5e3 [])"},
       {1, true, false, nullptr, "s", -2.5e3, json::array()}},
      {"number completed by the end of the stream", {"4", "2"}, {42}},
      {"number ended by the next value", {"7{}"}, {7, json::object()}},
      {"empty pieces and an empty stream", {"", "", ""}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = decodePieces(row.pieces);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.values, row.expected);
  }
}

TEST(RequestStreamTest, ByteByByteFeedingGivesTheSameValues) {
  const std::string stream = R"( {"action":"vpn.connect","config":"k: \"v\\\"}\"\n","exitNode":null})"
                             "\n"
                             R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"{[\u00e9]}"}]} 12 "x")";
  Outcome whole = decodePieces({stream});
  ASSERT_FALSE(whole.error.has_value()) << *whole.error;
  // Two objects, the number 12 and the string x, which needs no white space after it because its
  // quote ends it.
  ASSERT_EQ(whole.values.size(), 4u);
  Outcome bytes = decodePieces(bytesOf(stream));
  ASSERT_FALSE(bytes.error.has_value()) << *bytes.error;
  EXPECT_EQ(bytes.values, whole.values);
  // Comparing two decodes cannot show an error common to both, so one text is checked against its
  // literal value.
  EXPECT_EQ(bytes.values[0]["config"], "k: \"v\\\"}\"\n");
}

TEST(RequestStreamTest, NumberAtTheEndOfAPieceWaitsForMore) {
  RequestStreamDecoder decoder;
  decoder.feed("12");
  auto first = decoder.next();
  ASSERT_TRUE(first.has_value());
  // Success with an empty optional means more bytes are needed; 12 could still become 123.
  EXPECT_FALSE(first->has_value());
  decoder.feed("3 ");
  auto second = decoder.next();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, 123);
}

TEST(RequestStreamTest, BadStreamsFail) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t values_before;
    std::string message;
  };
  // The messages separate three stages: a byte that cannot begin a value, text the parser refuses,
  // and an end inside a string or container. The cut-off literal nul belongs to the second,
  // because the end of the stream completes a scalar token and the parser then rejects it.
  const Row rows[] = {
      {"closing brace", {"}"}, 0, "json: invalid character '}' looking for beginning of value"},
      {"bare word", {"hello"}, 0, "json: invalid character 'h' looking for beginning of value"},
      {"control byte", {"\x01"}, 0, "json: invalid character byte 0x01 looking for beginning of value"},
      {"garbage after a good request", {R"({"a":1} })"}, 1, "json: invalid character '}'"},
      {"syntax error inside an object", {R"({"a":})"}, 0, "json: parse error"},
      {"misspelt literal", {"tru "}, 0, "json: parse error"},
      {"number glued to letters", {"12ab "}, 0, "json: parse error"},
      {"invalid UTF-8 in a string", {"\"\xff\""}, 0, "json: parse error"},
      {"object cut off by the end", {R"({"action":"vpn.con)"}, 0, "json: unexpected EOF"},
      {"array cut off by the end", {"[1,2"}, 0, "json: unexpected EOF"},
      {"string cut off by the end", {R"({"a":1} "abc)"}, 1, "json: unexpected EOF"},
      {"literal cut off by the end", {"nul"}, 0, "json: parse error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = decodePieces(row.pieces);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_THAT(*outcome.error, HasSubstr(row.message));
    EXPECT_EQ(outcome.values.size(), row.values_before);
  }
}

TEST(RequestStreamTest, StaysFailedAfterAnError) {
  RequestStreamDecoder decoder;
  decoder.feed("}");
  ASSERT_FALSE(decoder.next().has_value());
  // This request is well formed but must be dropped; next() has to repeat the error about the
  // first brace.
  decoder.feed(R"({"action":"vpn.connect"})");
  auto again = decoder.next();
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().message(), HasSubstr("invalid character '}'"));
}

TEST(RequestStreamTest, CleanEndStaysEnded) {
  RequestStreamDecoder decoder;
  decoder.feed(R"({"a":1}  )");
  decoder.finish();
  auto first = decoder.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  // The first round skips the two trailing spaces, the second starts from an empty buffer; both
  // must report the end and no error.
  for (int i = 0; i < 2; ++i) {
    auto end = decoder.next();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

// A configuration of 10 MB, full of characters that need escapes, fed in
// 64 KiB pieces, comes out intact and leaves the stream usable.
TEST(RequestStreamTest, ConfigNearTheBoundInManyPieces) {
  UiRequest request;
  request.action = kActionConnect;
  // Each line is 44 bytes and needs four escapes in JSON (two quotes, a backslash, a newline), so
  // 48 with the accented letter kept as it is. The loop stops at 20946 lines, which makes 1005408
  // bytes, still under the bound of 1048576.
  const std::string line = "  - \"quoted\\path\" {braces} [brackets] caf\xc3\xa9\n";
  while (request.config_yaml.size() < 900u * 1024) request.config_yaml += line;
  auto encoded = encodeUiRequest(request);
  ASSERT_TRUE(encoded.has_value());
  std::string stream = *encoded + "\n" + R"({"action":"vpn.disconnect"})";

  RequestStreamDecoder decoder;
  Outcome outcome;
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t pos = 0; pos < stream.size(); pos += kPiece) {
    decoder.feed(std::string_view(stream).substr(pos, kPiece));
    ASSERT_TRUE(drain(decoder, outcome)) << *outcome.error;
  }
  decoder.finish();
  ASSERT_TRUE(drain(decoder, outcome));
  ASSERT_EQ(outcome.values.size(), 2u);
  auto decoded = decodeUiRequest(outcome.values[0]);
  ASSERT_TRUE(decoded.has_value());
  // EXPECT_TRUE keeps a mismatch from printing two texts of some 900 KiB.
  EXPECT_TRUE(decoded->config_yaml == request.config_yaml);
  EXPECT_EQ(outcome.values[1]["action"], kActionDisconnect);
}

// A peer streaming one endless value is cut off at the bound, whatever the
// shape of the value and however it is split; a value just within it decodes.
TEST(RequestStreamTest, ValueLongerThanTheBoundFailsWithoutHoldingIt) {
  constexpr std::size_t kMax = RequestStreamDecoder::kMaxValueBytes;
  struct Case {
    const char* name;
    std::string head;
    std::string filler;
    std::string tail;
    std::size_t piece;
    bool within;
  };
  // Two bytes fewer than the bound leave room for the quotes: 1048574 + 2 = 1048576. One more
  // letter makes 1048577.
  const std::string within_text(kMax - 2, 'a');
  const Case cases[] = {
      {"endless string", "\"", "x", "", 64 * 1024, false},
      {"endless array", "[", "1,", "", 64 * 1024, false},
      {"endless nesting", "", "[", "", 4096, false},
      {"endless number", "1", "2", "", 100 * 1024, false},
      {"string of exactly the bound", "\"" + within_text + "\"", "", "", 64 * 1024, true},
      {"value one past the bound", "\"" + within_text + "a\"", "", "", 64 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestStreamDecoder decoder;
    std::string stream = c.head;
    while (!c.filler.empty() && stream.size() < 4 * kMax) stream += c.filler;
    stream += c.tail;
    std::optional<std::string> error;
    std::size_t values = 0;
    // With 64 KiB pieces, 16 make exactly 1048576 bytes and pass, so an endless string fails on
    // the 17th. One next() per piece is enough, because no stream here holds more than one
    // complete value.
    for (std::size_t offset = 0; offset < stream.size() && !error; offset += c.piece) {
      decoder.feed(std::string_view(stream).substr(offset, c.piece));
      auto next = decoder.next();
      if (!next) {
        error = next.error().message();
      } else if (next->has_value()) {
        ++values;
      }
    }
    if (c.within) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(values, 1u);
    } else {
      ASSERT_TRUE(error) << "no error after " << stream.size() << " bytes";
      EXPECT_THAT(*error, HasSubstr("request: a value longer than 1048576 bytes"));
      auto again = decoder.next();
      EXPECT_FALSE(again) << "the decoder stays failed";
    }
  }
}

}  // namespace
}  // namespace wardend::protocol
