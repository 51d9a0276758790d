/*
 * Compares UTF-8 texts without regard to case by decoding one code point at a time from each side
 * and comparing their folds. Folding tries ASCII first, then single exceptions, then blocks with a
 * constant offset, and last the blocks where cases alternate. Nothing is allocated and no state is
 * kept.
 */
#include "service/network_interface/case_fold.h"

#include <tuple>

#include "common/format.h"

namespace wardend::network_interface {

namespace {

bool in(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Ranges where upper and lower case alternate, upper case first at `lo`'s parity.
char32_t foldAlternating(char32_t r, char32_t lo, char32_t hi, bool upper_even) {
  // Zero means "not in this range"; the ranges passed in start at 0x0100, so it is never a real
  // fold.
  if (!in(r, lo, hi)) return 0;
  bool even = (r % 2) == 0;
  // U+0141 is odd in a range with odd upper case, so it becomes U+0142; U+0142 itself stays.
  return even == upper_even ? r + 1 : r;
}

}  // namespace

char32_t simpleFold(char32_t r) {
  if (in(r, U'A', U'Z')) return r + 32;
  if (r < 0x80) return r;
  switch (r) {
    case 0x00B5: return 0x03BC;  // micro sign folds to Greek mu
    case 0x0178: return 0x00FF;
    case 0x017F: return U's';    // long s
    case 0x0130: return 0x0130;  // dotted capital I has no simple fold
    case 0x0386: return 0x03AC;
    case 0x038C: return 0x03CC;
    case 0x038E: return 0x03CD;
    case 0x038F: return 0x03CE;
    case 0x03C2: return 0x03C3;  // final sigma
    case 0x1E9E: return 0x00DF;  // capital sharp s
    case 0x2126: return 0x03C9;  // ohm sign
    case 0x212A: return U'k';    // kelvin sign
    case 0x212B: return 0x00E5;  // angstrom sign
    default: break;
  }
  // U+00D7 is the multiplication sign; adding 32 would turn it into the division sign U+00F7.
  if (in(r, 0x00C0, 0x00DE) && r != 0x00D7) return r + 32;
  if (in(r, 0x0388, 0x038A)) return r + 37;
  // U+03A2 is no letter, and 32 more would give final sigma, U+03C2.
  if (in(r, 0x0391, 0x03AB) && r != 0x03A2) return r + 32;
  if (in(r, 0x0400, 0x040F)) return r + 80;
  if (in(r, 0x0410, 0x042F)) return r + 32;
  if (in(r, 0x0531, 0x0556)) return r + 48;
  if (in(r, 0x10A0, 0x10C5)) return r + 7264;
  if (in(r, 0x2160, 0x216F)) return r + 16;
  if (in(r, 0x24B6, 0x24CF)) return r + 26;
  if (in(r, 0xFF21, 0xFF3A)) return r + 32;
  // The flag flips between ranges because upper case sits on even code points in some blocks and
  // odd ones in others.
  for (auto [lo, hi, upper_even] : {std::tuple{0x0100u, 0x012Fu, true}, std::tuple{0x0132u, 0x0137u, true},
                                    std::tuple{0x0139u, 0x0148u, false}, std::tuple{0x014Au, 0x0177u, true},
                                    std::tuple{0x0179u, 0x017Eu, false}, std::tuple{0x03D8u, 0x03EFu, true},
                                    std::tuple{0x0460u, 0x0481u, true}, std::tuple{0x048Au, 0x04BFu, true},
                                    std::tuple{0x04C1u, 0x04CEu, false}, std::tuple{0x04D0u, 0x052Fu, true},
                                    std::tuple{0x1E00u, 0x1E95u, true}, std::tuple{0x1EA0u, 0x1EFFu, true}}) {
    if (char32_t folded = foldAlternating(r, lo, hi, upper_even)) return folded;
  }
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Each side advances by its own byte count, since equal folds can differ in length: the kelvin
    // sign takes three bytes, "k" one.
    auto [ra, na] = common::decodeRune(a, i);
    auto [rb, nb] = common::decodeRune(b, j);
    if (ra != rb && simpleFold(ra) != simpleFold(rb)) return false;
    i += na;
    j += nb;
  }
  // Both texts must be used up, or a mere prefix would count as equal.
  return i == a.size() && j == b.size();
}

}  // namespace wardend::network_interface
