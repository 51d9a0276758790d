// A line of Nebula's log as the service reads it from the child's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/core/nebula_log_inspector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)wardend::core::inspectNebulaLogLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
