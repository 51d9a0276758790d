// Reads one small file of /proc whole (such files report a size of 0, so the
// size is not asked). Thread-safe.
#pragma once

#include <string>

#include "common/error.h"

namespace wardend::pprof {

[[nodiscard]] common::Result<std::string> readProcFile(const std::string& path);

}  // namespace wardend::pprof
