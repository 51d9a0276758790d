// A writer over an open file whose every write is followed by a flush to disk.
// Not synchronised: callers that share one serialise their writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::logging {

class SyncWriter {
 public:
  // Opens `path` write-only, created if missing, appending, with `mode`.
  [[nodiscard]] static common::Result<std::unique_ptr<SyncWriter>> openAppend(const std::string& path,
                                                                             unsigned mode);
  explicit SyncWriter(int fd, std::string path);
  ~SyncWriter();
  SyncWriter(const SyncWriter&) = delete;
  SyncWriter& operator=(const SyncWriter&) = delete;

  // Writes every byte, then flushes; a write error is returned without a
  // flush, a flush error as the write's error.
  [[nodiscard]] common::Status write(std::string_view bytes);
  [[nodiscard]] common::Status close();
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace wardend::logging
