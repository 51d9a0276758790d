// Writing a private file whole: mode 0600 in a 0700 folder (created when
// missing), through common::replaceFile, so a failure leaves the old file as
// it was and a crash cannot undo the new one. Errors: "create folder", "open",
// "write", "sync", "rename", each with the system's reason. Any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "common/error.h"

namespace common {

[[nodiscard]] Status writePrivateFile(const std::filesystem::path& folder, const std::filesystem::path& path,
                                      const std::vector<unsigned char>& bytes);

}  // namespace common
