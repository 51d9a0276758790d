// AES-256-GCM of one chunk with the format's nonce. One Aead per thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "diagnostics/bundlecrypto/format.h"

struct evp_cipher_ctx_st;

namespace diag::bundlecrypto {

class Aead {
 public:
  Aead(std::span<const std::uint8_t, kContentKeySize> key, std::span<const std::uint8_t, kNoncePrefixSize> prefix);

  // Writes the ciphertext followed by the tag to `out`, which has room for
  // plain.size() + kTagSize bytes.
  [[nodiscard]] common::Status seal(std::uint32_t index, std::span<const char> plain, char* out);
  // The plaintext; an error when the tag does not match.
  [[nodiscard]] common::Status open(std::uint32_t index, std::span<const char> sealed, std::string& out);

 private:
  std::array<std::uint8_t, 12> nonce(std::uint32_t index) const;

  std::array<std::uint8_t, kContentKeySize> key_;
  std::array<std::uint8_t, kNoncePrefixSize> prefix_;
  std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> ctx_;
  bool keyed_ = false;
};

}  // namespace diag::bundlecrypto
