#include "client/app/hardware_check.h"

namespace app {

bool machineMeetsMinimumHardwareSpecs(const HardwareFacts& facts) {
  // The bound is 7 GiB, not 8: machines sold as 8 GB report a little less.
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  return facts.logicalProcessors >= 4 && static_cast<double>(facts.totalMemoryBytes) / kGiB > 7.0;
}

}  // namespace app
