// A Nebula configuration a peer sends with a connect request, as the service
// checks it before anything reaches the machine. The first byte says whether
// the request names an exit node.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/core/nebula_config_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view exitNode = (data[0] & 1) ? "10.1.0.2" : "";
  (void)wardend::core::checkNebulaConfig(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), exitNode);
  return 0;
}
