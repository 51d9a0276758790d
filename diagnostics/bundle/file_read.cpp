/*
 * Reads files whole or up to a limit, for the bundle. readFileCapped notes the size, moves forward
 * first if the end is wanted, and lets readInto collect the bytes; whether something was left out
 * is known from the size or from one extra read.
 */
#include "diagnostics/bundle/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"

namespace diag::bundle {

namespace {

// Appends up to `limit` bytes; false with errno set on a read error.
bool readInto(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  while (out.size() < limit) {
    // The limit counts what out already holds, and no read asks for more than is left: with a
    // limit of 100000, at most 65536 bytes and then the rest.
    const std::size_t want = std::min(sizeof(buffer), limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

common::Result<std::string> readWholeFile(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno(common::sprintf("read %s", path), errno);
  return common::readAll(fd.get(), common::sprintf("read %s", path));
}

common::Result<CappedFile> readFileCapped(const std::string& path, std::size_t limit, Keep keep) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno(common::sprintf("read %s", path), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::failErrno(common::sprintf("read %s", path), errno);
  CappedFile file;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Only a regular file has a size to seek by: with 1000 bytes and a limit of 300, reading starts
  // at 700. Anything else is read from its start, even when the tail is wanted.
  if (keep == Keep::kTail && S_ISREG(st.st_mode) && size > limit) {
    if (::lseek(fd.get(), static_cast<off_t>(size - limit), SEEK_SET) < 0) {
      return common::failErrno(common::sprintf("read %s", path), errno);
    }
    file.cut = true;
  }
  if (!readInto(fd.get(), file.bytes, limit)) return common::failErrno(common::sprintf("read %s", path), errno);
  // Fewer bytes than the limit means the end was reached, so only a full result needs the probe.
  if (!file.cut && file.bytes.size() == limit) {
    // One byte more tells a file of exactly `limit` bytes from a longer one.
    std::string probe;
    if (!readInto(fd.get(), probe, 1)) return common::failErrno(common::sprintf("read %s", path), errno);
    file.cut = !probe.empty();
  }
  file.size = size;
  return file;
}

}  // namespace diag::bundle
