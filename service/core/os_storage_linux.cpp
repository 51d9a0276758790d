// Same as: cat <location>; and for a replace, a temporary file beside it
// written and synced, renamed over it, and the folder synced.
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/posix_file.h"
#include "service/core/os_storage.h"

namespace wardend::core {

namespace {

class FileStorage final : public OsStorage {
 public:
  common::Result<std::string> read(const std::string& location) override {
    std::ifstream in(location, std::ios::binary);
    if (!in) return common::failErrno("open " + location, errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return common::failErrno("read " + location, errno);
    return content.str();
  }

  common::Status replace(const std::string& location, std::string_view bytes) override {
    return common::replaceFile(location, bytes, 0600);
  }
};

}  // namespace

std::unique_ptr<OsStorage> makeSystemStorage() { return std::make_unique<FileStorage>(); }

}  // namespace wardend::core
