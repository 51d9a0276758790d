// A configuration file read from the machine, through the YAML redaction.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnostics/redaction/redact_yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)diag::redaction::RedactYAML(text);
  (void)diag::redaction::redactEmbeddedYAML(text);
  return 0;
}
