// Sealing of a private file: AES-256-GCM with a fresh 96-bit nonce per write
// and a description text bound as associated data, so a file sealed for one
// purpose never opens as another. A sealed blob is "HXC2", one byte naming
// the store that keeps its key, the nonce, the ciphertext and the 16-byte
// tag; the first four bytes and the store byte are bound too. Blobs of the
// first format, "HXC1" without the store byte, still open. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common {

using SecretBytes = std::vector<unsigned char>;

inline constexpr std::size_t kSealKeySize = 32;

// Where the key of a sealed file is kept; the byte values are part of the
// sealed format.
enum class KeyLocation : unsigned char { kSecretService = 1, kKeyFile = 2 };

// 32 bytes from the system's cryptographic random source.
[[nodiscard]] Result<SecretBytes> newSealKey();

[[nodiscard]] Result<SecretBytes> seal(const SecretBytes& key, std::string_view plaintext,
                                       std::string_view description, KeyLocation location);
// Fails with kind kInvalid (never returns garbage) for another key, another
// description, or a changed or truncated blob.
[[nodiscard]] Result<std::string> openSealed(const SecretBytes& key, const SecretBytes& sealed,
                                             std::string_view description);
// The store the blob names; nullopt for a blob of the first format or one
// that is not sealed at all. Not authenticated until the blob is opened.
std::optional<KeyLocation> sealedKeyLocation(const SecretBytes& sealed);

}  // namespace common
