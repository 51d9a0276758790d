#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/format.h"
#include "service/file_storage/storage.h"

namespace wardend::file_storage {

namespace {

struct RuneRange {
  char32_t first;
  char32_t last;
};

// Marks, punctuation, symbols, spaces and private-use code points above
// Latin-1 in the blocks that names are likely to contain. Full Unicode
// tables would be exact; this list is an approximation: any code point above
// U+00FF outside it counts as a letter or digit, unassigned ones included.
constexpr std::array kNonLetters = std::to_array<RuneRange>({
    {0x02C2, 0x02C5}, {0x02D2, 0x02DF}, {0x02E5, 0x02EB}, {0x02ED, 0x02ED},
    {0x02EF, 0x02FF},  // modifier symbols
    {0x0300, 0x036F},  // combining diacritical marks
    {0x0375, 0x0375}, {0x037E, 0x037E}, {0x0384, 0x0385}, {0x0387, 0x0387},
    {0x03F6, 0x03F6},  // Greek signs and punctuation
    {0x0482, 0x0489},  // Cyrillic sign and combining marks
    {0x055A, 0x055F}, {0x0589, 0x058F},  // Armenian punctuation
    {0x0591, 0x05C7}, {0x05F3, 0x05F4},  // Hebrew points and punctuation
    {0x0600, 0x061F}, {0x064B, 0x065F}, {0x066A, 0x066D}, {0x0670, 0x0670},
    {0x06D4, 0x06D4}, {0x06D6, 0x06E4}, {0x06E7, 0x06ED},  // Arabic
    {0x0900, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957},
    {0x0962, 0x0965}, {0x0970, 0x0970},  // Devanagari signs and dandas
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E3F, 0x0E3F}, {0x0E47, 0x0E4F},
    {0x0E5A, 0x0E5B},  // Thai
    {0x2000, 0x206F},  // general punctuation and spaces
    {0x2070, 0x2070}, {0x2074, 0x207E}, {0x2080, 0x208E},  // super- and subscripts
    {0x20A0, 0x20FF},  // currency signs, combining marks for symbols
    {0x2100, 0x2101}, {0x2103, 0x2106}, {0x2108, 0x2109}, {0x2114, 0x2114},
    {0x2116, 0x2118}, {0x211E, 0x2123}, {0x2125, 0x2125}, {0x2127, 0x2127},
    {0x2129, 0x2129}, {0x212E, 0x212E}, {0x213A, 0x213B}, {0x2140, 0x2144},
    {0x214A, 0x214D}, {0x214F, 0x214F},  // letterlike symbols
    {0x2150, 0x2182}, {0x2185, 0x218F},  // number forms
    {0x2190, 0x2BFF},  // arrows, mathematical and technical symbols, shapes, dingbats
    {0x2CE5, 0x2CEA}, {0x2CEF, 0x2CF1}, {0x2CF9, 0x2CFF},  // Coptic
    {0x2DE0, 0x2DFF},  // Cyrillic combining letters
    {0x2E00, 0x2FFF},  // supplemental punctuation, CJK radicals
    {0x3000, 0x3004}, {0x3007, 0x3030}, {0x3036, 0x303A},
    {0x303D, 0x303F},  // CJK symbols and punctuation
    {0x3099, 0x309C}, {0x30A0, 0x30A0}, {0x30FB, 0x30FB},  // kana marks
    {0x3190, 0x319F}, {0x31C0, 0x31EF}, {0x3200, 0x33FF},  // CJK strokes, enclosed forms
    {0x4DC0, 0x4DFF},  // hexagram symbols
    {0xA490, 0xA4CF},  // Yi radicals
    {0xA700, 0xA716}, {0xA720, 0xA721},  // modifier tone letters
    {0xE000, 0xF8FF},  // private use
    {0xFB29, 0xFB29}, {0xFD3E, 0xFD3F},
    {0xFE00, 0xFE6F},  // variation selectors, vertical and small forms
    {0xFEFF, 0xFEFF},  // byte order mark
    {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
    {0xFFE0, 0xFFFF},  // full-width punctuation and symbols, specials
    {0x1D000, 0x1D24F}, {0x1D300, 0x1D35F},  // musical and Tai Xuan Jing symbols
    {0x1F000, 0x1FBFF},  // game pieces, enclosed forms, emoji
    {0xE0000, 0xE0FFF},  // tags and variation selectors
    {0xF0000, 0x10FFFF},  // supplementary private use
});

constexpr bool isStrictlyAscending(const auto& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(isStrictlyAscending(kNonLetters), "the binary search needs ordered, disjoint ranges");

bool isAsciiLetterOrDigit(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

// Latin-1 is decided exactly: its letters are ª, µ, º and the accented
// letters; its superscripts and fractions are not digits.
bool isLatin1Letter(char32_t r) {
  return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r <= 0xFF && r != 0xD7 && r != 0xF7);
}

bool isLetterOrDigit(char32_t r) {
  if (r < 0x80) return isAsciiLetterOrDigit(r);
  if (r < 0x100) return isLatin1Letter(r);
  const auto it = std::upper_bound(kNonLetters.begin(), kNonLetters.end(), r,
                                   [](char32_t value, const RuneRange& range) { return value < range.first; });
  return it == kNonLetters.begin() || r > std::prev(it)->last;
}

}  // namespace

std::string safeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [rune, len] = common::decodeRune(text, i);
    if (rune == '-' || rune == '_' || isLetterOrDigit(rune)) {
      out.append(text.substr(i, len));
    } else {
      out += '_';
    }
    i += len;
  }
  return out;
}

std::string safeFilePart(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

}  // namespace wardend::file_storage
