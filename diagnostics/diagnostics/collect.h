// One collection run: every collector at once into a zip, the two summary
// files, then (by default) encryption of the zip into a .vtdiag bundle.
// Collect is called from one thread; it starts one task per collector.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnostics/bundle/writer.h"
#include "diagnostics/collectors/collector.h"
#include "diagnostics/collectors/context.h"
#include "diagnostics/collectors/settings.h"
#include "diagnostics/diagnostics/progress.h"
#include "diagnostics/diagnostics/summary.h"

namespace diag {

struct Options {
  std::string OutputDir;
  bool IncludeSensitive = false;
  bool OpenFolder = false;
  bool NoEncrypt = false;
  BuildInfo Build;
  // Nullptr means silent.
  Progress* progress = nullptr;
  // Targets of the probes and pings.
  collectors::Settings settings;
};

struct Result {
  std::string BundlePath;
  std::vector<std::string> Warnings;
};

// The zip is built in a scratch folder of its own; the bundle is a new file
// of mode 0600 in the output directory, never written over an existing name
// or through a link planted there. Errors: "create output directory: %w",
// "create zip: %w", "close zip: %w", "encrypt bundle: %w" (key errors
// included). Nothing of a failed run is left but the output directory.
// Collector failures are warnings, never errors.
[[nodiscard]] common::Result<Result> Collect(const collectors::Context& ctx, const Options& options);

// Writes the zip at `zipPath` with every collector's entries and both
// summaries; returns the summary.
[[nodiscard]] common::Result<Summary> writeZipBundle(const collectors::Context& ctx, const std::string& zipPath,
                                                     const Options& options);

// Runs `collectors` in parallel into `writer` and waits for all, filling the
// summary's statuses (sorted by name) and warnings (in finishing order).
void runCollectors(const collectors::Context& ctx,
                   const std::vector<std::unique_ptr<collectors::Collector>>& collectors, bundle::Writer& writer,
                   Progress& progress, Summary& summary);

// "VT_Acc_<hash>_<YYYYMMDD_HHMMSS>" with the extension for the mode.
std::string bundleFileName(const std::string& hash, std::chrono::system_clock::time_point localNow, bool noEncrypt);

}  // namespace diag
