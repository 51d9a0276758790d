// The build without a usable CPU profiler (the sanitizer build).
#include "service/pprof/profiles.h"

namespace wardend::pprof {

common::Result<std::string> cpuProfile(std::chrono::seconds, const common::StopSignal&) {
  return common::fail("pprof: CPU profiles are not available in this build", common::ErrorKind::kUnsupported);
}

}  // namespace wardend::pprof
