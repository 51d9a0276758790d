// The bundle writer over one zip archive: Deflate entries stamped with the
// current time, names cleaned by cleanBundlePath. Thread-safe: one lock
// serialises entries, so each is complete before the next starts; entries
// appear in the order the calls obtain the lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "diagnostics/bundle/writer.h"

struct zip;

namespace diag::bundle {

// "\" becomes "/", the path is cleaned lexically ("." dropped, ".." folded,
// repeated "/" collapsed, no trailing "/"), then one leading "../" and one
// leading "/" are removed.
std::string cleanBundlePath(std::string_view name);

class ZipWriter final : public Writer {
 public:
  ~ZipWriter() override;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  [[nodiscard]] common::Status WriteFile(std::string_view name, std::string_view bytes) override;
  [[nodiscard]] common::Status AddFile(std::string_view name, const std::string& path) override;

  // Writes the central directory and closes the file: "close zip: %w". The
  // writer refuses entries afterwards. Without Close the file is discarded.
  [[nodiscard]] common::Status Close();

 private:
  friend common::Result<std::unique_ptr<ZipWriter>> NewZipWriter(const std::string& path);
  explicit ZipWriter(zip* archive) : archive_(archive) {}
  [[nodiscard]] common::Status addEntryLocked(std::string_view name, std::string_view bytes);

  std::mutex mutex_;
  zip* archive_;
};

// Creates the zip file at `path` as createNewFile does (a new file, mode
// 0600, never through a link): "create zip: %w". libzip replaces it at Close
// with a temporary file of its own beside it, so `path` belongs in a folder
// no one else can write to.
[[nodiscard]] common::Result<std::unique_ptr<ZipWriter>> NewZipWriter(const std::string& path);

}  // namespace diag::bundle
