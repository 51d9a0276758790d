// Same as: readlink /proc/self/exe
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "service/file_storage/storage_os.h"

namespace wardend::file_storage {

namespace os {

// The same name as process::kNebulaProgramName; that library logs through
// this one, so this one cannot link it.
const char* const kNebulaFileName = "nebula";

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

}  // namespace wardend::file_storage
