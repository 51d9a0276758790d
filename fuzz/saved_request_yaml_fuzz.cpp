// The saved request file as the service reads it at start; what it decodes
// is written back, as the next save would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/protocol/yaml_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = wardend::protocol::decodeSavedRequestYaml(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)wardend::protocol::encodeSavedRequestYaml(decoded.request);
  return 0;
}
