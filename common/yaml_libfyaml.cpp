/*
 * Turns what libfyaml reports, a position or a style, into the errors and styles of common::yaml.
 */
#include "common/yaml_libfyaml.h"

#include "common/format.h"

namespace common::yaml {

Error positionedError(int line, int column, std::string_view what) {
  return Error(sprintf("yaml: line %d column %d: %s", line, column, what), ErrorKind::kInvalid);
}

ScalarStyle styleOf(fy_node_style style) {
  switch (style) {
    case FYNS_PLAIN: return ScalarStyle::kPlain;
    case FYNS_SINGLE_QUOTED: return ScalarStyle::kSingleQuoted;
    case FYNS_DOUBLE_QUOTED: return ScalarStyle::kDoubleQuoted;
    case FYNS_LITERAL: return ScalarStyle::kLiteral;
    case FYNS_FOLDED: return ScalarStyle::kFolded;
    default: return ScalarStyle::kAny;
  }
}

// Scalar tokens fall back to plain where the node overload falls back to kAny, so a style read
// from a token is always a definite one.
ScalarStyle styleOf(fy_scalar_style style) {
  switch (style) {
    case FYSS_SINGLE_QUOTED: return ScalarStyle::kSingleQuoted;
    case FYSS_DOUBLE_QUOTED: return ScalarStyle::kDoubleQuoted;
    case FYSS_LITERAL: return ScalarStyle::kLiteral;
    case FYSS_FOLDED: return ScalarStyle::kFolded;
    default: return ScalarStyle::kPlain;
  }
}

}  // namespace common::yaml
