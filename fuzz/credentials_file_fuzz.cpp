// The host's credentials file as read back from the disk; a record it accepts
// is written again as the next save would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/credentials_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = host::credentialsFromJson(std::string(reinterpret_cast<const char*>(data), size));
  if (record) (void)host::credentialsToJson(*record);
  return 0;
}
