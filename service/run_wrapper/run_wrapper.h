// The service host: runs the server as a systemd service (Type=notify) or in
// a console, turns SIGTERM and SIGINT into a clean stop, and reports start-up
// progress to the service manager. Called once, from main's thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::run_wrapper {

struct RunOutcome {
  int exit_code = 0;
};

// Returns the exit code the process should end with, or the error that made
// the server fail.
[[nodiscard]] common::Result<RunOutcome> Run(const std::string& logPath);

}  // namespace wardend::run_wrapper
