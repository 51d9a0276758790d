/*
 * Seals and opens single chunks with AES-256-GCM, using a nonce made of a fixed prefix and the
 * chunk's index. One OpenSSL context serves both directions, and keyed_ tells whether it is still
 * set up for sealing. GCM breaks down when a key and nonce repeat, so the caller must seal each
 * index at most once per key and prefix.
 */
#include "diagnostics/bundlecrypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>

namespace diag::bundlecrypto {

Aead::Aead(std::span<const std::uint8_t, kContentKeySize> key, std::span<const std::uint8_t, kNoncePrefixSize> prefix)
    : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
  std::copy(key.begin(), key.end(), key_.begin());
  std::copy(prefix.begin(), prefix.end(), prefix_.begin());
}

std::array<std::uint8_t, 12> Aead::nonce(std::uint32_t index) const {
  std::array<std::uint8_t, 12> n{};
  std::copy(prefix_.begin(), prefix_.end(), n.begin());
  // The index fills bytes 8 to 11, highest byte first: 258 becomes 0, 1, 2 after a leading 0.
  n[8] = static_cast<std::uint8_t>(index >> 24);
  n[9] = static_cast<std::uint8_t>(index >> 16);
  n[10] = static_cast<std::uint8_t>(index >> 8);
  n[11] = static_cast<std::uint8_t>(index);
  return n;
}

common::Status Aead::seal(std::uint32_t index, std::span<const char> plain, char* out) {
  auto n = nonce(index);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  int len = 0;
  int tail = 0;
  // The key schedule is set up once; later chunks only change the nonce.
  const bool first = !keyed_;
  keyed_ = true;
  // Null cipher and key keep those already loaded. GCM ciphertext is as long as its plaintext, so
  // the tag goes right at plain.size().
  if (EVP_EncryptInit_ex(ctx_.get(), first ? EVP_aes_256_gcm() : nullptr, nullptr, first ? key_.data() : nullptr,
                         n.data()) != 1 ||
      EVP_EncryptUpdate(ctx_.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx_.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plain.size()) != 1) {
    return common::fail("aes-gcm seal failed");
  }
  return common::ok();
}

common::Status Aead::open(std::uint32_t index, std::span<const char> sealed, std::string& out) {
  // Also keeps the subtraction below from wrapping; a chunk of just the tag is valid and opens to
  // nothing.
  if (sealed.size() < kTagSize) return common::fail("sealed chunk shorter than its tag", common::ErrorKind::kInvalid);
  auto n = nonce(index);
  // Opening sets the context up for decryption, so the next seal must load cipher and key again.
  keyed_ = false;
  const std::size_t plainSize = sealed.size() - kTagSize;
  out.resize(plainSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::array<unsigned char, kTagSize> tag;
  std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());
  int len = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key_.data(), n.data()) != 1 ||
      EVP_DecryptUpdate(ctx_.get(), dst, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(plainSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx_.get(), dst + len, &tail) != 1) {
    // The plaintext was written before the tag was checked, so it must not reach the caller.
    out.clear();
    return common::fail("message authentication failed", common::ErrorKind::kInvalid);
  }
  return common::ok();
}

}  // namespace diag::bundlecrypto
