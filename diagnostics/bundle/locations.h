// Where the service and the client keep the files the tool reads: the data
// folder <ProgramData>/Korvane/Vantri, ProgramData being PROGRAMDATA, or
// /var/lib when it is unset. Read-only: nothing here creates a folder.
// Thread-safe (reads the environment on each call).
#pragma once

#include <string>

#include "common/error.h"

namespace diag::bundle {

// "PROGRAMDATA not set" (not found) when the variable is set but empty.
[[nodiscard]] common::Result<std::string> programDataDirectory();
// <ProgramData>/Korvane/Vantri.
[[nodiscard]] common::Result<std::string> dataFolder();
// <data folder>/<name>, such as "logs", "config" or "health".
[[nodiscard]] common::Result<std::string> dataSubfolder(const std::string& name);

// USERNAME, or USER when USERNAME is empty; empty when neither is set.
std::string userName();

}  // namespace diag::bundle
