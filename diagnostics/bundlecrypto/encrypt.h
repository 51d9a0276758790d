// Encryption of a finished zip into the bundle format of format.h. Pure
// apart from the streams given; any thread.
#pragma once

#include <istream>
#include <ostream>

#include "common/error.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

// Reads `in` to its end and writes the encrypted file to `out`. Errors:
// "marshal public key for fingerprint: %w", "generate aes key: %w",
// "generate nonce prefix: %w", "wrap aes key: %w", "wrapped key too large
// (%d bytes)", "plaintext too large for chunk counter", read and write errors.
[[nodiscard]] common::Status Encrypt(std::istream& in, std::ostream& out, const PublicKey& key);

}  // namespace diag::bundlecrypto
