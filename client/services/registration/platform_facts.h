// What the configuration platform asks of the operating system.
#pragma once

#include <filesystem>
#include <string>

namespace app {

// A new folder only this user can enter (mode 0700) in the system's
// temporary folder. Raises AppError.
std::filesystem::path makePrivateTempFolder(const std::string& prefix);

// Writes a file only this user can read (mode 0600). Raises AppError.
void writePrivateTextFile(const std::filesystem::path& path, const std::string& text);

std::string hostName();

// The machine's identifier (systemd's machine-id). Raises AppError when the
// machine has none.
std::string machineIdentifier();

}  // namespace app
