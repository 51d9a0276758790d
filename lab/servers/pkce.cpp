/*
 * Checks the form of verifiers and challenges, and compares a verifier with a challenge by hashing
 * it and encoding the digest. The comparison is made on the encoded text.
 */
#include "lab/servers/pkce.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "lab/servers/base64url.h"

namespace lab {
namespace {

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

bool isValidCodeVerifier(std::string_view verifier) {
  return verifier.size() >= 43 && verifier.size() <= 128 && std::ranges::all_of(verifier, isUnreserved);
}

bool isValidCodeChallenge(std::string_view challenge) {
  const auto bytes = base64UrlDecode(challenge);
  // 43 characters of 6 bits hold 258 bits, enough for 32 bytes with 2 to spare. The size check
  // also refuses a padded form of 44.
  return challenge.size() == 43 && bytes && bytes->size() == 32;
}

std::string s256Challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool verifierMatchesChallenge(std::string_view verifier, std::string_view challenge) {
  if (!isValidCodeVerifier(verifier)) return false;
  const std::string computed = s256Challenge(verifier);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be equal
  // first.
  return computed.size() == challenge.size() && CRYPTO_memcmp(computed.data(), challenge.data(), computed.size()) == 0;
}

}  // namespace lab
