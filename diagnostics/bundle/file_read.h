// Reading files for the bundle, with errno kinds kept (a missing file is a
// not-found error). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace diag::bundle {

// "read <path>: <reason>" on failure.
[[nodiscard]] common::Result<std::string> readWholeFile(const std::string& path);

// Which end of a file longer than the limit is kept.
enum class Keep { kHead, kTail };

struct CappedFile {
  std::string bytes;
  // The file's size when it was opened (a growing file may hold more).
  std::uint64_t size = 0;
  // True when the file held more than `bytes`.
  bool cut = false;
};

// At most `limit` bytes of the file: its start, or its last `limit` bytes;
// no more than that is ever held. Errors as readWholeFile.
[[nodiscard]] common::Result<CappedFile> readFileCapped(const std::string& path, std::size_t limit, Keep keep);

}  // namespace diag::bundle
