/*
 * Compares formatted and quoted text with exact expected strings, table by table. The rows cover
 * the verbs, flags, argument mismatches, and the ways quoting treats control, invalid and
 * invisible characters.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace common {
namespace {

// Has no string conversion and is no vector, so it reaches the toString branch of toFormatArg.
struct Addr {
  std::string toString() const { return "10.0.0.1/24"; }
};

TEST(FormatTest, Verbs) {
  struct Row {
    const char* name;
    // Already computed while the table is built; the loop below only compares.
    std::string got;
    std::string want;
  };
  const std::vector<std::string> hosts{"203.0.113.10", "203.0.113.20"};
  // An empty list must still print its brackets.
  const std::vector<std::string> none;
  const Row rows[] = {
      {"text", sprintf("a %s b", "x y"), "a x y b"},
      {"int", sprintf("%d split-tunnel CIDR(s)", 3), "3 split-tunnel CIDR(s)"},
      {"negative", sprintf("%v", -1), "-1"},
      {"list", sprintf("%v", hosts), "[203.0.113.10 203.0.113.20]"},
      {"empty list", sprintf("%v", none), "[]"},
      {"bool", sprintf("%v %v", true, false), "true false"},
      {"error", sprintf("failed: %v", Error("boom")), "failed: boom"},
      {"quoted", sprintf("on %q", "Wi-Fi 2"), "on \"Wi-Fi 2\""},
      {"quoted list", sprintf("%q", hosts), "[\"203.0.113.10\" \"203.0.113.20\"]"},
      {"hex", sprintf("%x %02x %04x %X", 255, 7, 0x1a, 255u), "ff 07 001a FF"},
      {"hex text", sprintf("%x", std::string("\x01\xab")), "01ab"},
      {"to string", sprintf("%v", Addr{}), "10.0.0.1/24"},
      {"width", sprintf("[%5s][%-5s]", "ab", "ab"), "[   ab][ab   ]"},
      {"percent", sprintf("100%%"), "100%"},
      {"missing", sprintf("%s %d", "a"), "a %!d(MISSING)"},
      {"extra", sprintf("%s", "a", 2), "a%!(EXTRA 2)"},
      {"bad verb for text", sprintf("%d", "a"), "%!d(a)"},
  };
  for (const Row& row : rows) {
    // Names the failing row, since all rows share one expectation line.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(FormatTest, QuoteEscapesLikeGo) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  // Inputs with an explicit length are built that way where a NUL is inside: "a\0b" as a plain
  // literal would stop after the "a". Visible Unicode must pass through unchanged, while U+0085
  // and U+200B are valid UTF-8 yet come out escaped.
  const Row rows[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", "a\nb\tc\r\a\b\f\v", "\"a\\nb\\tc\\r\\a\\b\\f\\v\""},
      {"other control", std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"nul", std::string("a\0b", 3), "\"a\\x00b\""},
      {"printable unicode", "Büro ✓", "\"Büro ✓\""},
      {"invalid utf8", "a\xff", "\"a\\xff\""},
      {"c1 control", "\xc2\x85", "\"\\u0085\""},
      {"zero width space", "\xe2\x80\x8b", "\"\\u200b\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quote(row.in), row.want);
  }
}

}  // namespace
}  // namespace common
