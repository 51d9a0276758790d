// Case-insensitive text comparison by Unicode simple case folding, for the
// scripts adapter names are written in. Pure functions; any thread.
#pragma once

#include <string_view>

namespace wardend::network_interface {

// The simple case fold of one code point (its lower-case member of the fold
// orbit, e.g. U+212A KELVIN SIGN folds to "k").
char32_t simpleFold(char32_t rune);
// True when the two UTF-8 texts are equal after simple case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace wardend::network_interface
