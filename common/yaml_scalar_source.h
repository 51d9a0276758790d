// How the document writes a new scalar: its YAML source in the style asked
// for when that style carries the text exactly, else in the style that does
// (NewNode in common/yaml.h). Pure function.
#pragma once

#include <string>
#include <string_view>

#include "common/yaml.h"

namespace common::yaml {

std::string scalarSource(std::string_view text, ScalarStyle style);

}  // namespace common::yaml
