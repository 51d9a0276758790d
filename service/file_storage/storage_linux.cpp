// Same as: mkdir -m <mode> <dir> for each missing directory of the path; and
// for a file: write .<name>.tmp-XXXXXX (a name of its own), sync, mv it over
// <path>, sync the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "service/file_storage/storage.h"
#include "service/file_storage/storage_os.h"

namespace wardend::file_storage {

namespace os {

// The same name as process::kNebulaProgramName; that library logs through
// this one, so this one cannot link it.
const char* const kNebulaFileName = "nebula";

namespace {

std::string parentDirectory(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

common::Status writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::failErrno("write " + path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return common::ok();
}

// Gives the open file its mode, fills it and flushes it; closes `fd` in every case.
common::Status fillAndClose(int fd, const std::string& path, std::string_view bytes, unsigned mode) {
  common::Status status = common::ok();
  if (::fchmod(fd, mode) != 0) {
    status = common::failErrno("chmod " + path, errno);
  } else if (auto written = writeAll(fd, path, bytes); !written) {
    status = written;
  } else if (::fsync(fd) != 0) {
    status = common::failErrno("sync " + path, errno);
  }
  // close(2) must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && status) status = common::failErrno("close " + path, errno);
  return status;
}

common::Status syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::failErrno("open " + dir, errno);
  common::Status status = common::ok();
  if (::fsync(fd) != 0) status = common::failErrno("sync " + dir, errno);
  ::close(fd);
  return status;
}

}  // namespace

common::Status makeDirectories(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::ok();
    return common::failErrno("mkdir " + path, ENOTDIR);
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != path) {
    if (auto made = makeDirectories(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Another task may have created it meanwhile; its mode is then its own.
    if (errno == EEXIST && isDirectory(path)) return common::ok();
    return common::failErrno("mkdir " + path, errno);
  }
  // mkdir's mode passes through the umask; the table's modes are exact.
  if (::chmod(path.c_str(), mode) != 0) return common::failErrno("chmod " + path, errno);
  return common::ok();
}

common::Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return common::failErrno("rename " + from + " " + to, errno);
  return syncDirectory(parentDirectory(to));
}

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

common::Result<std::string> executablePath() {
  std::vector<char> buffer(256);
  // readlink truncates silently; a full buffer means the name may be longer.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return common::failErrno("readlink /proc/self/exe", errno);
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 4);
  }
  return common::fail("readlink /proc/self/exe: name too long");
}

}  // namespace os

common::Status writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string dir = os::parentDirectory(path);
  std::string tmp = dir + "/." + std::filesystem::path(path).filename().string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return common::failErrno("create temporary file in " + dir, errno);
  if (auto filled = os::fillAndClose(fd, tmp, bytes, mode); !filled) {
    os::removeFileQuietly(tmp);
    return filled;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    os::removeFileQuietly(tmp);
    return common::failErrno("rename " + tmp + " " + path, err);
  }
  return os::syncDirectory(dir);
}

}  // namespace wardend::file_storage
