// The command line of vantri-diagnostics: collect, health, version and the
// usage text. Called once from main.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnostics/bundle/caller.h"
#include "diagnostics/collectors/settings.h"
#include "diagnostics/diagnostics/summary.h"

namespace diag {

// `args` excludes the program name; `program` is argv[0]. Returns the exit
// code. `settings` holds the probe and ping targets. With a `caller` (root
// runs the tool for that user, through pkexec) only collect is served, the
// bundle is always encrypted, the output folder (by default the caller's
// ~/.cache/Vantri) must be the caller's own, and --no-encrypt and
// --open-folder are refused (exit code 2).
int runCommandLine(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const BuildInfo& build, const collectors::Settings& settings,
                   const std::optional<bundle::Caller>& caller = std::nullopt);

// Go-style duration text such as "90s", "2m", "1h30m", "1.5s", "1ms".
[[nodiscard]] common::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace diag
