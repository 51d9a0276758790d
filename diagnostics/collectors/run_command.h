// Runs a program found through PATH with standard output and standard error
// captured together, in the order written; stdin is /dev/null. The program
// and its children are killed when the context ends. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnostics/collectors/context.h"

namespace diag::collectors {

struct CommandOutput {
  std::string output;
  // Failure to start ("exec: %q: executable file not found in $PATH"), a
  // non-zero exit ("exit status %d"), a signal, or the context's error.
  std::optional<common::Error> error;
};

CommandOutput runCommand(const Context& ctx, const std::string& program, const std::vector<std::string>& args);

}  // namespace diag::collectors
