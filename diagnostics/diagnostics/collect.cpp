/*
 * Makes one bundle out of what the collectors write. Collect prepares the output folder, the key
 * and the reserved bundle file, has writeZipBundle build a plain zip in a scratch folder, and then
 * encrypts or copies that zip into the reserved file. writeZipBundle runs the collectors through
 * runCollectors, where they share one zip writer and one progress sink across tasks, and adds the
 * two summaries last, once the results are known. The order in Collect matters: refusals that cost
 * little come before the collecting.
 */
#include "diagnostics/diagnostics/collect.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/format.h"
#include "common/task.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/bundle/output_file.h"
#include "diagnostics/bundle/output_folder.h"
#include "diagnostics/bundle/zip_writer.h"
#include "diagnostics/bundlecrypto/key_choice.h"
#include "diagnostics/collectors/default_collectors.h"
#include "diagnostics/collectors/duration.h"
#include "diagnostics/diagnostics/system_info.h"

namespace diag {

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

std::string utcSeconds(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace

// The stamp is local time in whole seconds: hash abc1234 at 09:15:02 on 4 March 2025 gives
// VT_Acc_abc1234_20250304_091502. Two runs can get the same stem, within one second or when the
// clocks go back an hour; reserve keeps the files apart, not this function.
std::string bundleStem(const std::string& hash, std::chrono::system_clock::time_point localNow) {
  std::time_t s = std::chrono::system_clock::to_time_t(localNow);
  std::tm tm{};
  localtime_r(&s, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &tm);
  return common::sprintf("VT_Acc_%s_%s", hash, stamp);
}

std::string bundleExtension(bool noEncrypt) { return noEncrypt ? ".zip" : ".vtdiag"; }

std::string noBundleKeyText(const std::string& overridePath) {
  return common::sprintf(
      "this installation has no key for diagnostics bundles yet: an administrator puts the deployment's public "
      "key (PEM) at %s, or builds the package with one (make package HX_DIAGNOSTICS_PUBLIC_KEY=<file>)",
      overridePath);
}

void runCollectors(const collectors::Context& ctx,
                   const std::vector<std::unique_ptr<collectors::Collector>>& list, bundle::Writer& writer,
                   Progress& progress, Summary& summary) {
  // Guards the two lists below while tasks run. Once wait has returned they are read without it.
  std::mutex mutex;
  std::vector<CollectorStatus> statuses;
  std::vector<std::string> warnings;
  {
    common::TaskGroup tasks([&progress](const std::string& report) { progress.Log(report); });
    for (const auto& collector : list) {
      // `c` is copied because the loop variable ends with each round while the task may still run.
      // What is captured by reference lives until after the wait below.
      auto started = tasks.go(collector->Name(), [&, c = collector.get()] {
        const std::string name = c->Name();
        progress.Start(name);
        const auto began = Steady::now();
        std::optional<common::Error> error;
        // An exception becomes the error of this one collector, so the others go on and the bundle
        // is still written.
        try {
          if (auto done = c->Collect(ctx, writer); !done) error = done.error();
        } catch (const std::exception& e) {
          error = common::Error(common::sprintf("collector failed: %s", e.what()));
        }
        const auto elapsed = Steady::now() - began;
        progress.Done(name, elapsed, error);
        // Taken only after the collector has finished, so it does not make the collectors run one
        // after another. Start and Done are called outside the lock, so `progress` has to accept
        // calls from several threads at once.
        std::scoped_lock lock(mutex);
        statuses.push_back({name, !error, collectors::durationText(elapsed), error ? error->message() : ""});
        if (error) warnings.push_back(common::sprintf("%s: %v", name, *error));
      });
      // A task that could not be started still gets a status, with a zero duration and the reason,
      // so the collector does not silently drop out of the summary.
      if (!started) {
        std::scoped_lock lock(mutex);
        statuses.push_back({collector->Name(), false, collectors::durationText({}), started.error().message()});
        warnings.push_back(common::sprintf("%s: %v", collector->Name(), started.error()));
      }
    }
    tasks.wait();
  }
  std::sort(statuses.begin(), statuses.end(),
            [](const CollectorStatus& a, const CollectorStatus& b) { return a.Name < b.Name; });
  summary.CollectorResults = std::move(statuses);
  summary.OutputWarnings = std::move(warnings);
}

common::Result<Summary> writeZipBundle(const collectors::Context& ctx, const std::string& zipPath,
                                       const Options& options) {
  NopProgress silent;
  Progress& progress = options.progress != nullptr ? *options.progress : silent;
  const auto start = Steady::now();
  auto writer = bundle::NewZipWriter(zipPath);
  if (!writer) return std::unexpected(writer.error());

  Summary summary;
  summary.BundleCreatedUTC = utcSeconds(std::chrono::system_clock::now());
  summary.Hostname = hostname();
  summary.Username = bundle::userName();
  summary.OS = osName();
  summary.Architecture = architecture();
  summary.Build = options.Build;

  auto list = collectors::DefaultCollectors(options.IncludeSensitive, options.settings);
  progress.Logf("running %d collectors in parallel", list.size());
  runCollectors(ctx, list, **writer, progress, summary);
  // Measured before the summaries are written, because both contain it; writing them and
  // encrypting the zip are not counted.
  summary.TotalDuration = collectors::durationText(Steady::now() - start);

  if (auto w = (*writer)->WriteFile("diagnostic-summary.json", summaryJSON(summary)); !w) {
    return common::fail(w.error().wrap("write summary"));
  }
  if (auto w = (*writer)->WriteFile("diagnostic-summary.txt", renderTextSummary(summary)); !w) {
    return common::fail(w.error().wrap("write summary"));
  }
  // The directory of a zip stands at its end, so a zip that was not closed properly is unusable
  // and the error fails the run.
  if (auto closed = (*writer)->Close(); !closed) return std::unexpected(closed.error());
  return summary;
}

common::Result<Result> Collect(const collectors::Context& ctx, const Options& options) {
  NopProgress silent;
  Progress& progress = options.progress != nullptr ? *options.progress : silent;
  auto folder = options.caller ? bundle::OutputFolder::openForCaller(options.OutputDir, *options.caller)
                               : bundle::OutputFolder::create(options.OutputDir);
  if (!folder) return std::unexpected(folder.error());
  // A bundle that cannot be encrypted is refused before a minute of collecting.
  std::optional<bundlecrypto::PublicKey> key;
  if (!options.NoEncrypt) {
    auto loaded = bundlecrypto::loadBundleKey();
    // A key that is not there gets the text meant for administrators, with the loading error as
    // its cause. Another key error, such as too few bits, is passed on behind "encrypt bundle".
    if (!loaded && common::isNotFound(loaded.error())) {
      return common::fail(common::Error::withCause(noBundleKeyText(bundlecrypto::OverridePublicKeyPath()),
                                                   loaded.error()));
    }
    if (!loaded) return common::fail(common::errorf("encrypt bundle: %w", loaded.error()));
    key = std::move(*loaded);
  }
  const char* stage = options.NoEncrypt ? "create zip: %w" : "encrypt bundle: %w";
  // Taken before collecting, so the name is held for the whole run. The returns between here and
  // the opened zip call discard, so that the reserved file does not stay behind.
  auto bundleFile = (*folder)->reserve(bundleStem(machineHash(), std::chrono::system_clock::now()),
                                       bundleExtension(options.NoEncrypt));
  if (!bundleFile) return common::fail(common::errorf(stage, bundleFile.error()));
  bundle::NewFile& out = **bundleFile;

  auto scratch = bundle::ScratchFolder::create();
  if (!scratch) {
    out.discard();
    return common::fail(common::errorf("create zip: %w", scratch.error()));
  }
  const std::string zipPath = (*scratch)->path() + "/bundle.zip";
  auto summary = writeZipBundle(ctx, zipPath, options);
  if (!summary) {
    out.discard();
    return std::unexpected(summary.error());
  }
  // Has to be opened before the scratch folder is removed: on Linux an open file can still be read
  // after its last name is gone, and the copy or encryption below reads only through this stream.
  std::ifstream zip(zipPath, std::ios::binary);
  if (!zip) {
    out.discard();
    return common::failErrno(common::sprintf("open %s", zipPath), errno);
  }
  // From here the plain zip has no name: a run killed while it encrypts
  // leaves no cleartext behind.
  (*scratch)->remove();

  if (options.NoEncrypt) {
    if (auto copied = bundle::copyToNewFile(zip, out); !copied) return common::fail(common::errorf(stage, copied.error()));
  } else {
    progress.Log("encrypting bundle");
    const auto began = Steady::now();
    // `key` is set here, because the same NoEncrypt test that leads to this branch made it load
    // above.
    if (auto encrypted = bundlecrypto::encryptBundle(zip, *key, out); !encrypted) {
      return common::fail(common::errorf(stage, encrypted.error()));
    }
    progress.Logf("encrypted in %s", collectors::durationText(Steady::now() - began));
  }
  if (options.OpenFolder) openExplorer(out.path());
  return Result{out.path(), summary->OutputWarnings};
}

}  // namespace diag
