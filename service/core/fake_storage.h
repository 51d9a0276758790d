// The fake of the storage seam for the core's unit tests: each record kept
// in memory as last replaced. Copies share one store, so a test keeps one
// while the server owns another. Safe from any thread.
#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/core/os_storage.h"

namespace wardend::core::testing {

class FakeStorage final : public OsStorage {
 public:
  common::Result<std::string> read(const std::string& location) override {
    std::scoped_lock lock(shared_->mutex);
    const auto found = shared_->records.find(location);
    if (found == shared_->records.end()) return common::failErrno("open " + location, ENOENT);
    return found->second;
  }

  common::Status replace(const std::string& location, std::string_view bytes) override {
    std::scoped_lock lock(shared_->mutex);
    shared_->records[location] = std::string(bytes);
    return common::ok();
  }

  // What the record holds now; nothing when it was never written.
  std::optional<std::string> stored(const std::string& location) const {
    std::scoped_lock lock(shared_->mutex);
    const auto found = shared_->records.find(location);
    if (found == shared_->records.end()) return std::nullopt;
    return found->second;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::map<std::string, std::string> records;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace wardend::core::testing
