// YAML redaction of configuration files: every value under a key "pki" (any
// letter case) becomes the plain scalar "<--redacted-->", also inside scalars
// that hold a whole YAML configuration of their own. Comments and styles stay
// as far as common/yaml.h keeps them. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/yaml.h"

namespace diag::redaction {

inline constexpr std::string_view kRedactedMarker = "<--redacted-->";

// The redacted YAML text. Empty or blank input comes back unchanged. On a
// parse or emit error the error is returned; callers then keep the input,
// which still passes RedactText.
[[nodiscard]] common::Result<std::string> RedactYAML(std::string_view input);

// Replaces pki values in the tree below `node`, depth first; keys are not
// visited. An error means a replacement could not be placed.
[[nodiscard]] common::Status redactPKI(common::yaml::Node node);

// The redacted text of a scalar that holds YAML with a pki key at the start
// of a line; nothing when there is no such key or the text is not YAML.
// Scalars inside are read the same way, eight levels deep in all; a deeper
// one that still names a pki key becomes the marker whole.
std::optional<std::string> redactEmbeddedYAML(std::string_view text);

}  // namespace diag::redaction
