// Decryption of a bundle file (format.h) with the private key; used by the
// companion tool and by tests. Any thread.
#pragma once

#include <istream>
#include <ostream>

#include "common/error.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

// Checks the magic, the version, that the file was encrypted to this key,
// every chunk's tag, that chunks come in order and that the final chunk
// comes last with nothing after it. Plaintext is written chunk by chunk as
// it is verified, so on an error the output holds a prefix that must be
// discarded (the companion writes to a temporary file for that reason).
[[nodiscard]] common::Status Decrypt(std::istream& in, std::ostream& out, const PrivateKey& key);

}  // namespace diag::bundlecrypto
