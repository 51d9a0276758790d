// An ID token as the host reads it into the user profile it hands back with
// the stored credentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/credentials_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)host::profileFromIdToken(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
