// Sealing of a private file: AES-256-GCM with a fresh 96-bit nonce per write
// and a description text bound as associated data, so a file sealed for one
// purpose never opens as another. A sealed blob is "HXC1", the nonce, the
// ciphertext and the 16-byte tag. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common {

using SecretBytes = std::vector<unsigned char>;

inline constexpr std::size_t kSealKeySize = 32;

// 32 bytes from the system's cryptographic random source.
[[nodiscard]] Result<SecretBytes> newSealKey();

[[nodiscard]] Result<SecretBytes> seal(const SecretBytes& key, std::string_view plaintext,
                                       std::string_view description);
// Fails with kind kInvalid (never returns garbage) for another key, another
// description, or a changed or truncated blob.
[[nodiscard]] Result<std::string> openSealed(const SecretBytes& key, const SecretBytes& sealed,
                                             std::string_view description);

}  // namespace common
