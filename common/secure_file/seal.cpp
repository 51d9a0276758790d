/*
 * Encrypts and decrypts sealed blobs with AES-256-GCM from OpenSSL. Both directions share one
 * layout: header, 12-byte nonce, ciphertext, 16-byte tag. New blobs get the five-byte header,
 * while headerSize also accepts the older four-byte one, and the offsets for reading follow from
 * its result. associatedData must build the same bytes on both sides, or the tag check fails.
 */
#include "common/secure_file/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace common {
namespace {

constexpr std::string_view kMagicV1 = "HXC1";
constexpr std::string_view kMagicV2 = "HXC2";
constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool startsWith(const SecretBytes& sealed, std::string_view magic) {
  return sealed.size() >= magic.size() && std::equal(magic.begin(), magic.end(), sealed.begin());
}

bool knownLocation(unsigned char byte) {
  return byte == static_cast<unsigned char>(KeyLocation::kSecretService) ||
         byte == static_cast<unsigned char>(KeyLocation::kKeyFile);
}

// The header (magic and, from the second format on, the store byte) and
// where the nonce begins; nullopt for a blob that is not sealed.
std::optional<std::size_t> headerSize(const SecretBytes& sealed) {
  if (startsWith(sealed, kMagicV1)) return kMagicSize;
  // The size test comes before the index, so a blob of just the four magic bytes is refused, not
  // read past its end.
  if (startsWith(sealed, kMagicV2) && sealed.size() > kMagicSize && knownLocation(sealed[kMagicSize])) {
    return kMagicSize + 1;
  }
  return std::nullopt;
}

// The first format bound the description alone; later ones bind the header
// in front of it.
std::string associatedData(const SecretBytes& sealed, std::size_t header, std::string_view description) {
  std::string data;
  // For the description "Purpose" this gives 7 bytes in the first format and 5 + 7 = 12 in the
  // second, so changing the store byte breaks the tag.
  if (!startsWith(sealed, kMagicV1)) data.assign(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(header));
  data += description;
  return data;
}

}  // namespace

Result<SecretBytes> newSealKey() {
  SecretBytes key(kSealKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail("sealed file: random source failed");
  }
  return key;
}

Result<SecretBytes> seal(const SecretBytes& key, std::string_view plaintext, std::string_view description,
                         KeyLocation location) {
  if (key.size() != kSealKeySize) return fail("sealed file: key has the wrong size");
  constexpr std::size_t kHeader = kMagicSize + 1;
  // For an 11-byte plaintext: 5 + 12 + 11 + 16 = 44 bytes. GCM adds no padding, so the ciphertext
  // is as long as the plaintext.
  SecretBytes out(kHeader + kNonceSize + plaintext.size() + kTagSize);
  std::copy(kMagicV2.begin(), kMagicV2.end(), out.begin());
  out[kMagicSize] = static_cast<unsigned char>(location);
  unsigned char* nonce = out.data() + kHeader;
  if (RAND_bytes(nonce, kNonceSize) != 1) return fail("sealed file: random source failed");
  unsigned char* cipher = nonce + kNonceSize;
  // Reads the header back out of `out`, so the magic and the store byte must be in place by now.
  const std::string aad = associatedData(out, kHeader, description);
  auto ctx = newCtx();
  int len = 0;
  // The order is fixed: associated data (null output) before the text, and the tag only after the
  // final step. No nonce length is set because 12 bytes is the default for GCM.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plaintext), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plaintext.size()) == 1;
  if (!ok) return fail("sealed file: encryption failed");
  return out;
}

Result<std::string> openSealed(const SecretBytes& key, const SecretBytes& sealed, std::string_view description) {
  if (key.size() != kSealKeySize) return fail("sealed file: key has the wrong size");
  const auto header = headerSize(sealed);
  // The shortest blob is 5 + 12 + 16 = 33 bytes, or 32 in the first format, and holds an empty
  // plaintext. Without this check the subtraction for cipher_len could wrap around.
  if (!header || sealed.size() < *header + kNonceSize + kTagSize) {
    return fail("sealed file: not a sealed file", ErrorKind::kInvalid);
  }
  const unsigned char* nonce = sealed.data() + *header;
  const unsigned char* cipher = nonce + kNonceSize;
  std::size_t cipher_len = sealed.size() - *header - kNonceSize - kTagSize;
  SecretBytes tag(cipher + cipher_len, cipher + cipher_len + kTagSize);
  const std::string aad = associatedData(sealed, *header, description);
  // Holds unverified text until the final step succeeds, and is returned only after that.
  std::string plain(cipher_len, '\0');
  auto ctx = newCtx();
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                              static_cast<int>(cipher_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  // The tag check in the final step is what rejects a foreign key or a change.
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return fail("sealed file: authentication failed", ErrorKind::kInvalid);
  }
  return plain;
}

std::optional<KeyLocation> sealedKeyLocation(const SecretBytes& sealed) {
  const auto header = headerSize(sealed);
  // A four-byte header is the first format, which has no store byte.
  if (!header || *header == kMagicSize) return std::nullopt;
  // headerSize has already checked the byte, so the cast yields one of the two enumerators.
  return static_cast<KeyLocation>(sealed[kMagicSize]);
}

}  // namespace common
