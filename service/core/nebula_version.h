// Nebula's version text, detected once at start by running the program.
#pragma once

#include <string>

namespace wardend::core {

// Never fails: the version text, or one of "nebula executable location
// unknown", "nebula executable not found", "nebula --version timed out",
// "nebula executable not able to run". Takes up to 30 seconds.
std::string detectNebulaVersion();

}  // namespace wardend::core
