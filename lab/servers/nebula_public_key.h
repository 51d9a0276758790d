// Nebula X25519 public keys as `nebula-cert keygen` writes them:
//   -----BEGIN NEBULA X25519 PUBLIC KEY-----
//   <base64 of 32 bytes>
//   -----END NEBULA X25519 PUBLIC KEY-----
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lab {

// The key in its canonical form (the block above with a final line break)
// when `text` is exactly one such key, optionally with "\r\n" line ends and
// surrounding blank space; none for anything else.
std::optional<std::string> canonicalNebulaPublicKey(std::string_view text);

}  // namespace lab
