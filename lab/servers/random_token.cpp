/*
 * Produces random tokens as base64url text and SHA-256 digests as hex. Both functions work on raw
 * bytes and turn them into printable text as the last step.
 */
#include "lab/servers/random_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lab/servers/base64url.h"

namespace lab {

std::string randomToken(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::fputs("lab: the random generator failed\n", stderr);
    std::abort();
  }
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half goes first, so byte 0x4f becomes "4f" and a 32-byte digest becomes 64
    // characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace lab
