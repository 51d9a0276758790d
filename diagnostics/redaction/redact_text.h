// Text redaction applied to every text that goes into a diagnostics bundle:
// values after private-key, token, password, secret and API-key labels, and
// whole PEM private-key blocks. Pure functions; thread-safe (the compiled
// patterns are shared read-only).
#pragma once

#include <string>
#include <string_view>

namespace diag::redaction {

// Applies the six patterns in order, each to the result of the previous one;
// a labelled value becomes "<label and separator>[REDACTED]", a private-key
// block becomes "[REDACTED]".
std::string RedactText(std::string_view text);

}  // namespace diag::redaction
