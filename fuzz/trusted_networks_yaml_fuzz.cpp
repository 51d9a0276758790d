// The trusted networks file as the service reads it; a list it accepts is
// written back as the next save would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/protocol/yaml_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto networks =
      wardend::protocol::decodeTrustedNetworksYaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (networks) (void)wardend::protocol::encodeTrustedNetworksYaml(*networks);
  return 0;
}
