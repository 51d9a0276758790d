/*
 * Opens one /proc path read-only and returns its text through common::readAll; a failed open
 * becomes an error built from errno, with the path in its context.
 */
#include "service/pprof/proc_file_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"

namespace wardend::pprof {

common::Result<std::string> readProcFile(const std::string& path) {
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno(common::sprintf("open %s", path), errno);
  return common::readAll(fd.get(), common::sprintf("read %s", path));
}

}  // namespace wardend::pprof
