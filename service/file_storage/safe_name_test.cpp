/*
 * Table-driven checks of the two name cleaners. safeName is held to its rule of keeping letters,
 * digits, dash and underscore across several scripts and malformed UTF-8, safeFilePart to its much
 * smaller set of replaced characters. SCOPED_TRACE adds the row's label to a failure, and
 * EXPECT_EQ lets the later rows still run.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/file_storage/storage.h"

namespace wardend::file_storage {
namespace {

struct NameCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(SafeNameTest, KeepsLettersOfAnyScriptDigitsDashAndUnderscore) {
  // Replacement goes by decoded code point and runs are not merged: the three bytes of the euro
  // sign give one underscore, while C3 followed by a parenthesis gives two, one for the cut-off
  // byte and one for the parenthesis.
  const NameCase cases[] = {
      {"user with blank", "Büro Admin", "Büro_Admin"},
      {"adapter with dash and digit", "Wi-Fi 2", "Wi-Fi_2"},
      {"already safe", "Wi-Fi_2", "Wi-Fi_2"},
      {"empty", "", ""},
      {"ASCII punctuation", "Ethernet (USB).1", "Ethernet__USB__1"},
      {"path characters", "a/b\\c:d", "a_b_c_d"},
      {"Latin-1 superscript is no digit", "x\u00B2", "x_"},
      {"Latin-1 fraction is no digit", "\u00BD", "_"},
      {"Latin-1 letters ordinal and micro", "\u00AA\u00B5\u00BA", "\u00AA\u00B5\u00BA"},
      {"Latin-1 signs", "a\u00D7b\u00F7c\u00A7", "a_b_c_"},
      {"no-break space", "a\u00A0b", "a_b"},
      {"Latin Extended letters", "Łódź", "Łódź"},
      {"Greek and Cyrillic", "Ωμέγα Дом", "Ωμέγα_Дом"},
      {"CJK letters kept", "名前 テスト", "名前_テスト"},
      {"ideographic full stop", "名前\u3002", "名前_"},
      {"Arabic-Indic digits kept", "\u0661\u0662", "\u0661\u0662"},
      {"combining accent", "e\u0301", "e_"},
      {"em dash", "a\u2014b", "a_b"},
      {"euro sign", "5\u20AC", "5_"},
      {"full-width letters and parentheses", "\uFF21\uFF08\uFF09", "\uFF21__"},
      {"emoji", "hi\U0001F600", "hi_"},
      {"invalid UTF-8 byte", "a\xFF" "b", "a_b"},
      {"truncated sequence", "\xC3(", "__"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(safeName(row.input), row.want);
  }
}

TEST(SafeFilePartTest, ReplacesOnlyTheNineReservedCharacters) {
  // Working byte by byte cannot damage the Unicode row, since each byte of a multi-byte UTF-8
  // sequence is 0x80 or above and the reserved characters are ASCII.
  const NameCase cases[] = {
      {"application name keeps blanks", "Vantri Supervisor", "Vantri Supervisor"},
      {"all nine", "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"other punctuation stays", "a.b-c_d(e)", "a.b-c_d(e)"},
      {"Unicode stays", "Büro 名前", "Büro 名前"},
      {"empty", "", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(safeFilePart(row.input), row.want);
  }
}

}  // namespace
}  // namespace wardend::file_storage
