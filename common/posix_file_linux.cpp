// Same as: cat > <fd>, cat <fd>; for a replace: write .<name>.tmp-XXXXXX (a
// name of its own), sync, mv it over <path>, sync the folder; mkdir -m <mode>
// [-p]; and for a private folder: test -d -a -O <path>, chmod go= <path>.
#include "common/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/unique_fd_linux.h"

namespace common {
namespace {

// A bare name such as "state.json" has an empty parent; "." takes its place so the folder can be
// opened and joined with a file name.
std::string parentFolder(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Follows symbolic links, so a link to a folder counts as one.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status syncFolder(const std::string& folder, const std::string& openContext, const std::string& syncContext) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return failErrno(openContext, errno);
  if (::fsync(fd.get()) != 0) return failErrno(syncContext, errno);
  return ok();
}

// Gives the open file its mode, fills it and flushes it; closes `fd` in every case.
Status fillAndClose(UniqueFd fd, const std::string& temporary, std::string_view bytes, unsigned mode,
                    const ReplaceStepName& name) {
  // The first failure decides the status: the else-if chain skips the steps after it, and a close
  // error counts only if nothing failed before.
  Status status = ok();
  if (::fchmod(fd.get(), mode) != 0) {
    status = failErrno(name(ReplaceStep::kMode, temporary), errno);
  } else if (auto written = writeAll(fd.get(), bytes, name(ReplaceStep::kWrite, temporary)); !written) {
    status = written;
  } else if (::fsync(fd.get()) != 0) {
    status = failErrno(name(ReplaceStep::kSync, temporary), errno);
  }
  // close(2) must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd.release()) != 0 && status) status = failErrno(name(ReplaceStep::kClose, temporary), errno);
  return status;
}

}  // namespace

// A short write drops the bytes taken and goes round again: of 10000 bytes with 4096 written, 5904
// remain. Empty input makes no system call and succeeds.
Status writeAll(int fd, std::string_view bytes, std::string_view context) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(context, errno);
    // A write that takes nothing sets no errno, and repeating it could loop forever, so it ends
    // with EIO.
    if (n == 0) return failErrno(context, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::string> readAll(int fd, std::string_view context) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(context, errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string folder = parentFolder(path);
  return replaceFile(path, bytes, mode, [&](ReplaceStep step, const std::string& temporary) -> std::string {
    switch (step) {
      case ReplaceStep::kCreate: return "create temporary file in " + folder;
      case ReplaceStep::kMode: return "chmod " + temporary;
      case ReplaceStep::kWrite: return "write " + temporary;
      case ReplaceStep::kSync: return "sync " + temporary;
      case ReplaceStep::kClose: return "close " + temporary;
      case ReplaceStep::kRename: return "rename " + temporary + " " + path;
      case ReplaceStep::kOpenFolder: return "open " + folder;
      case ReplaceStep::kSyncFolder: return "sync " + folder;
    }
    return {};
  });
}

// The contexts of the write and of the two folder steps are built before those steps run, so name
// is called for them even when nothing fails. It must not take a call as a sign of failure.
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, const ReplaceStepName& name) {
  const std::string folder = parentFolder(path);
  // For "out/state.json" this gives "out/.state.json.tmp-XXXXXX". mkostemp overwrites the X's in
  // place, so temporary then holds the real name. Sharing the target's folder keeps the rename
  // within one file system.
  std::string temporary = folder + "/." + std::filesystem::path(path).filename().string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return failErrno(name(ReplaceStep::kCreate, {}), errno);
  if (auto filled = fillAndClose(std::move(fd), temporary, bytes, mode, name); !filled) {
    ::unlink(temporary.c_str());
    return filled;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved because unlink may change errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    return failErrno(name(ReplaceStep::kRename, temporary), err);
  }
  return syncFolder(folder, name(ReplaceStep::kOpenFolder, temporary), name(ReplaceStep::kSyncFolder, temporary));
}

Status renameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failErrno("rename " + from + " " + to, errno);
  const std::string folder = parentFolder(to);
  return syncFolder(folder, "open " + folder, "sync " + folder);
}

// Recursion makes the parents first: for "a/b/c" with only "a" present, the call for "a/b" finds
// "a" and makes "a/b", then this call makes "c" in it. A failed stat is not reported itself; the
// parent's call or the mkdir below gives the error.
Status makeFolders(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return failErrno("mkdir " + path, ENOTDIR);
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare name has no parent and the parent of "/" is "/" itself; both end the recursion.
  if (!parent.empty() && parent != path) {
    if (auto made = makeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Another task may have created it meanwhile; its mode is then its own.
    if (errno == EEXIST && isFolder(path)) return ok();
    return failErrno("mkdir " + path, errno);
  }
  // mkdir's mode passes through the umask; the modes asked for are exact.
  if (::chmod(path.c_str(), mode) != 0) return failErrno("chmod " + path, errno);
  return ok();
}

Status makeFolder(const std::string& path, unsigned mode) {
  // EEXIST is accepted without a look at what holds the name, so a plain file passes too.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return failErrno("mkdir " + path, errno);
  return ok();
}

Status checkPrivateFolder(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the folder test below.
  if (::lstat(path.c_str(), &info) != 0) return failErrno("lstat " + path, errno);
  if (!S_ISDIR(info.st_mode)) return fail(Error("not a folder", ErrorKind::kInvalid).wrap(path));
  // Tested before the chmod, so another user's folder keeps its mode even when the caller is root
  // and could change it.
  if (info.st_uid != ::geteuid()) return fail(Error("owned by another user", ErrorKind::kPermission).wrap(path));
  // Mode 0750 has 050 within 077, so it becomes 0700; mode 0500 has nothing there and is left
  // untouched.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return failErrno("chmod " + path, errno);
  return ok();
}

// Since makeFolder accepts a name that exists, the check afterwards is what rejects a file, a link
// or another user's folder.
Status makePrivateFolder(const std::string& path) {
  if (auto made = makeFolder(path, 0700); !made) return made;
  return checkPrivateFolder(path);
}

}  // namespace common
