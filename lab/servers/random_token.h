// Unguessable tokens (authorization codes, refresh tokens, serials) from the
// operating system's generator through OpenSSL. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lab {

// `bytes` random bytes as base64url text; aborts if the generator fails,
// since a predictable token must never be handed out.
std::string randomToken(std::size_t bytes = 32);

// SHA-256 of the text as lower-case hex: what stores keep instead of a secret.
std::string sha256Hex(std::string_view text);

}  // namespace lab
