// Same as: mktemp -d; install -m 0600; hostname; cat /etc/machine-id
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "client/services/registration/platform_facts.h"
#include "client/utils/app_error.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"

namespace app {

std::filesystem::path makePrivateTempFolder(const std::string& prefix) {
  std::error_code ec;
  // This overload reports failure through ec and does not throw, which allows the fallback to
  // /tmp.
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp needs the six X at the end and replaces them in place, so afterwards pattern holds the
  // real path.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw AppError("create private temporary folder: " + std::string(std::strerror(errno)));
  }
  return pattern;
}

void writePrivateTextFile(const std::filesystem::path& path, const std::string& text) {
  const common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw AppError("create " + path.string() + ": " + std::strerror(errno));
  if (auto written = common::writeAll(fd.get(), text, {}); !written) {
    throw AppError("write " + path.string() + ": " + std::strerror(written.error().sysErrno()));
  }
}

std::string hostName() {
  // Zero filling and passing one byte less keep the name terminated even if it is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

std::string machineIdentifier() {
  // The second path is tried when the first cannot be read or its first line is empty.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  throw AppError("this machine has no machine identifier (/etc/machine-id)");
}

}  // namespace app
