// A guard of Document::parse against libfyaml's faults with comments and
// with escaped single quotes. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common::yaml {

// What the comment-keeping parser is given, found by a first reading as
// events (which keeps no comments and leaks nothing): the first document
// alone (libfyaml would read the later ones as well), without the comments
// after its last scalar, and with the single-quoted scalars libfyaml would
// misread put in double quotes. An error in a later document is an error as
// well. No text when the text holds no document.
[[nodiscard]] Result<std::optional<std::string>> documentSource(std::string_view text);

}  // namespace common::yaml
