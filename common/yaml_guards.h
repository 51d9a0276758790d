// Guards against faults of libfyaml: what the document and the tree reader
// do to a text before (or instead of) handing it to the library. Pure
// functions.
#pragma once

#include <libfyaml.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common::yaml {

// YAML is Unicode text; libfyaml also loops forever on some invalid bytes
// (in a directive line), so they never reach it.
inline constexpr std::string_view kNotUtf8 = "yaml: text is not valid UTF-8";

// The text with every line break (CR LF, CR, LF) as one LF, in `storage`
// when it differs.
std::string_view withLineFeeds(std::string_view text, std::string& storage);

// What a reader takes in: YAML's printable set (c-printable), as Nebula's
// own reader insists on too, and nothing that crashes libfyaml. Lines end
// in LF here (withLineFeeds).
std::optional<Error> unreadable(std::string_view text);

// The source between the quotes of a single-quoted scalar token that
// libfyaml would misread, read from the text the parser was given.
std::optional<std::string_view> misreadSource(fy_token* token, std::string_view input);

// YAML's reading of a single-quoted scalar, from its source between the quotes.
std::string unquoteSingle(std::string_view quoted);

}  // namespace common::yaml
