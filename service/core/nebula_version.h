// Nebula's version text, detected once at start by running the program.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace wardend::core {

// Never fails: the version text, or one of "nebula executable location
// unknown", "nebula executable not found", "nebula --version timed out",
// "nebula executable not able to run". Takes up to 30 seconds.
std::string detectNebulaVersion();

// The same for a given location of the program and time limit.
std::string detectNebulaVersionAt(const common::Result<std::string>& location, std::chrono::milliseconds limit);

}  // namespace wardend::core
