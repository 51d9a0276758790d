// Whether the machine is big enough for the client to run well: at least 4
// logical processors and strictly more than 7 GiB of memory.
#pragma once

#include <cstdint>

namespace app {

struct HardwareFacts {
  long logicalProcessors = 0;
  std::uint64_t totalMemoryBytes = 0;
};

// Reads this machine's facts. Raises AppError "sysinfo failed: ..." when the
// memory cannot be read.
HardwareFacts readHardwareFacts();

bool machineMeetsMinimumHardwareSpecs(const HardwareFacts& facts);

}  // namespace app
