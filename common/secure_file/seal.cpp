#include "common/secure_file/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace common {
namespace {

constexpr std::string_view kMagic = "HXC1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<SecretBytes> newSealKey() {
  SecretBytes key(kSealKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail("sealed file: random source failed");
  }
  return key;
}

Result<SecretBytes> seal(const SecretBytes& key, std::string_view plaintext, std::string_view description) {
  if (key.size() != kSealKeySize) return fail("sealed file: key has the wrong size");
  SecretBytes out(kMagic.size() + kNonceSize + plaintext.size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  unsigned char* nonce = out.data() + kMagic.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) return fail("sealed file: random source failed");
  unsigned char* cipher = nonce + kNonceSize;
  auto ctx = newCtx();
  int len = 0;
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(description), static_cast<int>(description.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plaintext.size()) == 1;
  if (!ok) return fail("sealed file: encryption failed");
  return out;
}

Result<std::string> openSealed(const SecretBytes& key, const SecretBytes& sealed, std::string_view description) {
  if (key.size() != kSealKeySize) return fail("sealed file: key has the wrong size");
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize ||
      !std::equal(kMagic.begin(), kMagic.end(), sealed.begin())) {
    return fail("sealed file: not a sealed file", ErrorKind::kInvalid);
  }
  const unsigned char* nonce = sealed.data() + kMagic.size();
  const unsigned char* cipher = nonce + kNonceSize;
  std::size_t cipher_len = sealed.size() - kMagic.size() - kNonceSize - kTagSize;
  SecretBytes tag(cipher + cipher_len, cipher + cipher_len + kTagSize);
  std::string plain(cipher_len, '\0');
  auto ctx = newCtx();
  int len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(description), static_cast<int>(description.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        static_cast<int>(cipher_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  // The tag check in the final step is what rejects a foreign key or a change.
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return fail("sealed file: authentication failed", ErrorKind::kInvalid);
  }
  return plain;
}

}  // namespace common
