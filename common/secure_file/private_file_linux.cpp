/*
 * Makes the folder private, then hands the bytes to replaceFile with mode 0600 and a function that
 * turns its detailed steps into a few short error words.
 */
#include "common/secure_file/private_file.h"

#include <string>
#include <string_view>

#include "common/posix_file.h"

namespace common {
namespace {

// This file's own short texts, older than the shared primitives.
std::string stepName(ReplaceStep step, const std::string&) {
  switch (step) {
    case ReplaceStep::kCreate:
    case ReplaceStep::kMode: return "open";
    case ReplaceStep::kWrite: return "write";
    case ReplaceStep::kRename: return "rename";
    case ReplaceStep::kSync:
    case ReplaceStep::kClose:
    case ReplaceStep::kOpenFolder:
    case ReplaceStep::kSyncFolder: return "sync";
  }
  return "write";
}

}  // namespace

Status writePrivateFile(const std::filesystem::path& folder, const std::filesystem::path& path,
                        const std::vector<unsigned char>& bytes) {
  // An empty folder skips creation, so the target's folder must already exist.
  if (!folder.empty()) {
    std::error_code ec;
    // Parents get default permissions; only the last folder is asked for as 0700. The error is
    // dropped here because makeFolder then fails on the unusable parent and gives the reason.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (auto made = makeFolder(folder.string(), 0700); !made) {
      return fail(Error::withCause("create folder: " + errnoText(made.error().rootErrno()), made.error()));
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return replaceFile(path.string(), text, 0600, stepName);
}

}  // namespace common
