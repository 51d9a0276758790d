// One collection run: every collector at once into a zip, the two summary
// files, then (by default) encryption of the zip into a .vtdiag bundle.
// Collect is called from one thread; it starts one task per collector.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnostics/bundle/caller.h"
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
  // Set when root collects for this user (through pkexec): the output
  // folder must be theirs, and the bundle is made with their rights.
  std::optional<bundle::Caller> caller;
};

struct Result {
  std::string BundlePath;
  std::vector<std::string> Warnings;
};

// The key is checked and the bundle's name taken before anything is
// collected: the bundle is a new file of mode 0600 in the output folder,
// never written over an existing name or through a link planted there; a
// name already taken (a run in the same second) gives the next free one
// (bundle::OutputFolder::reserve). The zip is built in a scratch folder of
// its own. Errors: the no-key text (noBundleKeyText), "create output
// directory: %w" (or the caller's output folder errors), "create zip: %w",
// "close zip: %w", "encrypt bundle: %w" (other key errors included).
// Nothing of a failed run is left but the output directory. Collector
// failures are warnings, never errors.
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

// "VT_Acc_<hash>_<YYYYMMDD_HHMMSS>", without the extension.
std::string bundleStem(const std::string& hash, std::chrono::system_clock::time_point localNow);
// ".zip" or ".vtdiag".
std::string bundleExtension(bool noEncrypt);

// What a run says when this installation has no key for its bundles yet
// (the placeholder is built in and no override key is in place): where an
// administrator puts one.
std::string noBundleKeyText(const std::string& overridePath);

}  // namespace diag
