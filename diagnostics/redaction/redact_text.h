// Text redaction applied to every text that goes into a diagnostics bundle:
// values after private-key, token, password, secret and API-key labels,
// whole PEM private-key blocks, string values of JSON keys ending in those
// words (also as JSON quoted inside a log line), Authorization and Cookie
// headers, bearer tokens, JWTs, and the code and id_token_hint parameters
// of addresses. Pure functions; thread-safe (the compiled patterns are
// shared read-only).
#pragma once

#include <string>
#include <string_view>

namespace diag::redaction {

// Applies the patterns in order, each to the result of the previous one; a
// labelled value becomes "<label and separator>[REDACTED]" (for JSON the
// label ends with the opening quote, which stays with its closing one), a
// private-key block or a JWT becomes "[REDACTED]".
std::string RedactText(std::string_view text);

// Which side of a text a cut took away.
enum class CutSide { kBefore, kAfter };

// The part of a text cut out of a longer one that RedactText can be trusted
// with: without the partial line at the cut, and without a private-key
// block whose other armour line fell beyond the cut (RedactText removes
// only whole blocks). A view into `text`.
std::string_view trimAtCut(std::string_view text, CutSide side);

}  // namespace diag::redaction
