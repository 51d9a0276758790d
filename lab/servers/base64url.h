// Base64 in the two forms the lab servers meet: the URL-safe alphabet without
// padding (RFC 4648 section 5; JWTs, PKCE, random tokens) and the standard
// padded form (PEM bodies). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lab {

std::string base64UrlEncode(std::string_view bytes);
// None for a character outside the alphabet, any padding, or a length no
// encoding can have.
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string base64Encode(std::string_view bytes);
// Strict: padded to a multiple of four, no blanks or line breaks.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace lab
