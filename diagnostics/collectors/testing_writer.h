// Test helper: a bundle writer that keeps entries in memory. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "diagnostics/bundle/writer.h"
#include "diagnostics/bundle/zip_writer.h"

namespace diag::collectors {

// Collectors may write from several threads, so the mutex guards the map in both directions.
class RecordingWriter final : public bundle::Writer {
 public:
  common::Status WriteFile(std::string_view name, std::string_view bytes) override {
    std::scoped_lock lock(mutex_);
    // Keys are the cleaned paths, and a second write to the same name replaces the first.
    entries_[bundle::cleanBundlePath(name)] = std::string(bytes);
    return common::ok();
  }
  common::Status AddFile(std::string_view, const std::string&) override { return common::fail("not used"); }
  // Returns a copy, so a caller can read it without holding the lock.
  std::map<std::string, std::string> entries() const {
    std::scoped_lock lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace diag::collectors
