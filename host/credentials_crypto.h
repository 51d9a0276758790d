// Sealing of the credentials file: AES-256-GCM with a fresh 96-bit nonce per
// write and the description text bound as associated data. A sealed blob is
// "HXC1", the nonce, the ciphertext and the 16-byte tag. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace host {

using SecretBytes = std::vector<unsigned char>;

inline constexpr std::size_t kCredentialsKeySize = 32;

// 32 bytes from the system's cryptographic random source.
[[nodiscard]] common::Result<SecretBytes> newCredentialsKey();

[[nodiscard]] common::Result<SecretBytes> sealCredentials(const SecretBytes& key, std::string_view plaintext,
                                                          std::string_view description);
// Fails (never returns garbage) for another key, another description, or a
// changed or truncated blob.
[[nodiscard]] common::Result<std::string> openCredentials(const SecretBytes& key, const SecretBytes& sealed,
                                                          std::string_view description);

}  // namespace host
