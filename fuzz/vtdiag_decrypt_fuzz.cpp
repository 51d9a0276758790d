// A .vtdiag file handed to the companion tool. Random bytes rarely carry the
// key's fingerprint and a key wrapped to it, so when the first byte is odd the
// rest follows a genuine header made at start-up: the chunk framing is then
// what the input drives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "diagnostics/bundlecrypto/decrypt.h"
#include "diagnostics/bundlecrypto/encrypt.h"
#include "diagnostics/bundlecrypto/format.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace {

using namespace diag::bundlecrypto;

struct Fixture {
  PrivateKey key;
  std::string header;  // magic through nonce prefix of a real bundle
};

const Fixture& fixture() {
  static const Fixture made = [] {
    auto key = GenerateKeyPair(2048);
    if (!key) std::abort();
    std::istringstream plain("x");
    std::ostringstream sealed;
    if (!Encrypt(plain, sealed, publicHalf(*key))) std::abort();
    const std::string file = sealed.str();
    const std::size_t wrapped_at = kMagic.size() + 1 + 8;
    const std::size_t wrapped = (std::size_t{static_cast<unsigned char>(file[wrapped_at])} << 8) |
                                static_cast<unsigned char>(file[wrapped_at + 1]);
    return Fixture{*key, file.substr(0, wrapped_at + 2 + wrapped + kNoncePrefixSize)};
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Fixture& f = fixture();
  std::string input = (data[0] & 1) ? f.header : std::string();
  input.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream in(input);
  std::ostringstream out;
  (void)Decrypt(in, out, f.key);
  return 0;
}
