#include "diagnostics/bundle/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"

namespace diag::bundle {

common::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::failErrno(common::sprintf("read %s", path), errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return common::failErrno(common::sprintf("read %s", path), err);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace diag::bundle
