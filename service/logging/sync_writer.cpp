#include "service/logging/sync_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_file.h"

namespace wardend::logging {

common::Result<std::unique_ptr<SyncWriter>> SyncWriter::openAppend(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return common::failErrno("open " + path, errno);
  return std::make_unique<SyncWriter>(fd, path);
}

SyncWriter::SyncWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

SyncWriter::~SyncWriter() {
  if (fd_ >= 0) ::close(fd_);
}

common::Status SyncWriter::write(std::string_view bytes) {
  if (fd_ < 0) return common::fail("write " + path_ + ": file already closed", common::ErrorKind::kClosed);
  if (auto written = common::writeAll(fd_, bytes, "write " + path_); !written) return written;
  if (::fsync(fd_) != 0) return common::failErrno("sync " + path_, errno);
  return common::ok();
}

common::Status SyncWriter::close() {
  if (fd_ < 0) return common::fail("close " + path_ + ": file already closed", common::ErrorKind::kClosed);
  const int fd = fd_;
  // Cleared before the system call, so even a failed close is not repeated on a number that may
  // already belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return common::failErrno("close " + path_, errno);
  return common::ok();
}

}  // namespace wardend::logging
