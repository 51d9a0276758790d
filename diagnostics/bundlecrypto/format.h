// The encrypted bundle file (.vtdiag), all integers big-endian:
//   "VTDG" | version 2 | fingerprint (8) | N (2) | RSA-OAEP wrapped key (N)
//   | nonce prefix (8) | chunks
// A chunk is a 4-byte header (bit 31: final; bits 0-30: sealed length L)
// and L bytes of AES-256-GCM output (ciphertext and 16-byte tag) under the
// nonce prefix followed by the 32-bit chunk index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace diag::bundlecrypto {

inline constexpr std::string_view kMagic = "VTDG";
inline constexpr std::uint8_t kFormatVersion = 2;
inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kContentKeySize = 32;
inline constexpr std::size_t kNoncePrefixSize = 8;
inline constexpr std::size_t kMaxWrappedKeySize = 1024;
inline constexpr std::uint32_t kFinalChunkBit = 0x80000000u;

}  // namespace diag::bundlecrypto
