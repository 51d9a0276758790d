/*
 * Replaces a file in one step: the bytes go to a temporary file beside the target, are synced, and
 * only then renamed over it. A failed write, sync or rename removes the temporary file before
 * returning, so the target keeps its old content until the new one is complete.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/secure_file/private_file.h"

namespace common {

Status writePrivateFile(const std::filesystem::path& folder, const std::filesystem::path& path,
                        const std::vector<unsigned char>& bytes) {
  if (!folder.empty()) {
    std::error_code ec;
    // An error here is not read, as the mkdir below then fails and reports it.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failErrno("create folder", errno);
  }
  auto tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failErrno("open", errno);
  // An old temporary file may have been made with a wider mode.
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May write less than asked: if 60 of 100 bytes go out, the next round sends the other 40.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return failErrno("write", err);
    }
    done += static_cast<std::size_t>(n);
  }
  int synced = ::fsync(fd);
  // Kept now, because close may overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && synced == 0) {
    synced = -1;
    err = errno;
  }
  if (synced != 0) {
    ::unlink(tmp.c_str());
    return failErrno("sync", err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failErrno("rename", err);
  }
  return ok();
}

}  // namespace common
