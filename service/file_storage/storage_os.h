// The platform facts behind the storage locations; one definition per
// platform (storage_linux.cpp). Thread-safe (no state of their own).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::file_storage::os {

// The file name of the Nebula program on this platform.
extern const char* const kNebulaFileName;

// The running program's own file, symbolic links resolved.
[[nodiscard]] common::Result<std::string> executablePath();

}  // namespace wardend::file_storage::os
