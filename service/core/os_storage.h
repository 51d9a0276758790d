// The seam between the service core's saved state (saved_state.h,
// nebula_record.h) and the operating system: whole records, read and
// replaced at their location (file_storage gives the locations). The Linux
// backend (os_storage_linux.cpp) keeps each as a file; the core's unit
// tests put a fake here that keeps them in memory and records each write.
// Implementations are safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::core {

class OsStorage {
 public:
  virtual ~OsStorage() = default;

  // The record's whole content. Errors keep errno's kind: a record never
  // written is not-found.
  [[nodiscard]] virtual common::Result<std::string> read(const std::string& location) = 0;
  // Replaces the record whole and durably, readable by the service only
  // (0600): a crash leaves the old content or the new, never a mix.
  [[nodiscard]] virtual common::Status replace(const std::string& location, std::string_view bytes) = 0;
};

// The records as files on this platform.
[[nodiscard]] std::unique_ptr<OsStorage> makeSystemStorage();

}  // namespace wardend::core
