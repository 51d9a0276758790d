// Reading whole files for the bundle, with errno kinds kept (a missing file
// is a not-found error). Thread-safe.
#pragma once

#include <string>

#include "common/error.h"

namespace diag::bundle {

// "read <path>: <reason>" on failure.
[[nodiscard]] common::Result<std::string> readWholeFile(const std::string& path);

}  // namespace diag::bundle
