// Any text a collector puts into a bundle goes through the text redaction.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnostics/redaction/redact_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)diag::redaction::RedactText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
