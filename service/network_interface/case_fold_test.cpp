/*
 * Runs pairs of UTF-8 texts through equalFold and checks the verdict in both argument orders. The
 * rows reach the ASCII path, the single exceptions, the offset blocks and the alternating ranges,
 * and end with pairs that must stay different.
 */
#include "service/network_interface/case_fold.h"

#include <gtest/gtest.h>

namespace wardend::network_interface {
namespace {

TEST(CaseFoldTest, ComparesUnderSimpleFolding) {
  struct Row {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
  };
  // The Latin Extended-A row mixes cases on both sides, so neither text is simply the lower-case
  // form of the other.
  const Row rows[] = {
      {"ASCII", "halcyra access", "Halcyra Access", true},
      {"kelvin sign folds to k", "\u212Aelvin", "kelvin", true},
      {"long s folds to s", "\u017Fun", "SUN", true},
      {"capital sharp s", "stra\u1E9Ee", "stra\u00DFe", true},
      {"Latin-1", "\u00C9TH", "\u00E9th", true},
      {"Latin Extended-A pair", "\u0141\u00F3d\u017A", "\u0142\u00D3D\u0179", true},
      {"Greek with final sigma", "\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2", true},
      {"Cyrillic", "\u0421\u0415\u0422\u042C", "\u0441\u0435\u0442\u044C", true},
      {"Cyrillic Io", "\u0401", "\u0451", true},
      {"fullwidth", "\uFF21", "\uFF41", true},
      {"different letters", "eth0", "eth1", false},
      {"trailing blank", "Halcyra Access ", "Halcyra Access", false},
      {"prefix only", "Halcyra", "Halcyra Access", false},
      {"dotless i is not i", "\u0131", "I", false},
      {"multiplication sign has no case", "\u00D7", "\u00F7", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(equalFold(row.a, row.b), row.equal);
    // The swapped call catches a fold applied to one argument only.
    EXPECT_EQ(equalFold(row.b, row.a), row.equal);
  }
}

}  // namespace
}  // namespace wardend::network_interface
