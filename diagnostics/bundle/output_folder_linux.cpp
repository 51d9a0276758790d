// Same as: mkdir -p -m 0755 DIR (or, for a caller, nothing made: the folder
// opened as that user with open(DIR, O_PATH|O_DIRECTORY) and its owner and
// mode checked), then set -C; : > DIR/NAME, trying NAME_2, NAME_3 … while
// the name is taken (openat with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600).
#include "diagnostics/bundle/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/format.h"
#include "common/posix_file.h"

namespace diag::bundle {

namespace {

namespace fs = std::filesystem;

// `context` names the folder in the error.
common::Result<common::UniqueFd> openFolder(const std::string& path, const std::string& context) {
  common::UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno(context, errno);
  return fd;
}

common::Status checkCallersOwn(int fd, const std::string& path, const Caller& caller) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return common::failErrno(common::sprintf("output folder %s", path), errno);
  if (!S_ISDIR(st.st_mode)) {
    return common::fail(common::sprintf("output folder %s is not a folder", path), common::ErrorKind::kInvalid);
  }
  if (st.st_uid != caller.uid) {
    return common::fail(common::sprintf("output folder %s belongs to another user", path),
                        common::ErrorKind::kPermission);
  }
  // Others who may write there could take the bundle's name away or put
  // their own file in its place.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return common::fail(common::sprintf("output folder %s can be written by other users", path),
                        common::ErrorKind::kPermission);
  }
  return common::ok();
}

}  // namespace

common::Result<std::unique_ptr<OutputFolder>> OutputFolder::create(const std::string& path) {
  fs::path partial;
  for (const auto& step : fs::path(path)) {
    partial /= step;
    if (auto made = common::makeFolder(partial.string(), 0755); !made) {
      return common::fail(common::errorf("create output directory: %w",
                                         common::Error::fromErrno(path, made.error().rootErrno())));
    }
  }
  auto fd = openFolder(path, path);
  if (!fd) return common::fail(common::errorf("create output directory: %w", fd.error()));
  return std::unique_ptr<OutputFolder>(new OutputFolder(std::move(*fd), path, std::nullopt));
}

common::Result<std::unique_ptr<OutputFolder>> OutputFolder::openForCaller(const std::string& path,
                                                                          const Caller& caller) {
  if (!fs::path(path).is_absolute()) {
    return common::fail(common::sprintf("output folder %q must be an absolute path", path),
                        common::ErrorKind::kInvalid);
  }
  // Every step of the path is taken with the caller's rights, so root
  // reaches no folder the caller could not.
  auto acting = ActingAsCaller::begin(caller);
  if (!acting) return std::unexpected(acting.error());
  auto fd = openFolder(path, common::sprintf("output folder %s", path));
  acting->reset();
  if (!fd) return std::unexpected(fd.error());
  if (auto own = checkCallersOwn(fd->get(), path, caller); !own) return std::unexpected(own.error());
  return std::unique_ptr<OutputFolder>(new OutputFolder(std::move(*fd), path, caller));
}

common::Result<std::unique_ptr<NewFile>> OutputFolder::reserve(const std::string& stem,
                                                               const std::string& extension) const {
  std::unique_ptr<ActingAsCaller> acting;
  if (caller_) {
    auto begun = ActingAsCaller::begin(*caller_);
    if (!begun) return std::unexpected(begun.error());
    acting = std::move(*begun);
  }
  for (int attempt = 1; attempt <= kBundleNameTries; ++attempt) {
    const std::string name = attempt == 1 ? stem + extension : common::sprintf("%s_%d%s", stem, attempt, extension);
    const std::string path = (fs::path(path_) / name).string();
    common::UniqueFd file(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0 && errno == EEXIST) continue;
    if (file.get() < 0) return common::failErrno(common::sprintf("create %s", path), errno);
    auto folder = std::make_shared<common::UniqueFd>(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    return NewFile::adopt(std::move(file), path, [folder, name] { ::unlinkat(folder->get(), name.c_str(), 0); });
  }
  return common::fail(common::sprintf("%s and the next %d names are taken", (fs::path(path_) / (stem + extension)).string(),
                                      kBundleNameTries - 1),
                      common::ErrorKind::kExists);
}

}  // namespace diag::bundle
