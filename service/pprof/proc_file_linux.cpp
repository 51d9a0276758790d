/*
 * Reads a whole /proc file into a string, looping to end of file because such files report a size
 * of 0; failures return an error that names the step and the path.
 */
#include "service/pprof/proc_file_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"

namespace wardend::pprof {

common::Result<std::string> readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::failErrno(common::sprintf("open %s", path), errno);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return common::failErrno(common::sprintf("read %s", path), err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace wardend::pprof
