// The file-system calls behind the storage locations; one definition per
// platform (storage_linux.cpp). Thread-safe (no state of their own).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::file_storage::os {

// Creates `path` and its missing parents; every directory it creates gets
// exactly `mode`, whatever the process's umask. An existing directory is left
// as it is; an existing non-directory is an error.
[[nodiscard]] common::Status makeDirectories(const std::string& path, unsigned mode);

// Renames `from` over `to`, then flushes the directory so the rename itself
// survives a crash.
[[nodiscard]] common::Status replaceFile(const std::string& from, const std::string& to);

// Removes a file; a missing file is not an error.
void removeFileQuietly(const std::string& path);

// The file name of the Nebula program on this platform.
extern const char* const kNebulaFileName;

// The running program's own file, symbolic links resolved.
[[nodiscard]] common::Result<std::string> executablePath();

}  // namespace wardend::file_storage::os
