// Same as: nproc; grep MemTotal /proc/meminfo
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client/app/hardware_check.h"
#include "client/utils/app_error.h"

namespace app {

HardwareFacts readHardwareFacts() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) throw AppError(std::string("sysinfo failed: ") + std::strerror(errno));
  HardwareFacts facts;
  facts.logicalProcessors = sysconf(_SC_NPROCESSORS_ONLN);
  // totalram counts blocks of mem_unit bytes: 2097152 blocks of 4096 make 8 GiB. Widening before
  // the multiplication keeps the product in 64 bits where long has 32.
  facts.totalMemoryBytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return facts;
}

}  // namespace app
