// Runs a program with an argument vector (never through a shell), standard
// input from /dev/null, and both outputs captured, within a time limit.
// Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"

namespace lab {

struct ProgramResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH when it has no "/". Errors: cannot start, or
// the limit passed (the program is killed; kind kTimeout).
[[nodiscard]] common::Result<ProgramResult> runProgram(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds limit);

}  // namespace lab
