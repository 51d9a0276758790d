// CPU profiles by gperftools' libprofiler (SIGPROF sampling, as a run with
// CPUPROFILE=<file> records). The profiler writes to a file by name, so the
// file is made private first: a fresh 0700 directory from mkdtemp holding a
// file from mkstemp; both are removed once the bytes are read back.
#include <gperftools/profiler.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "common/format.h"
#include "service/pprof/profiles.h"

namespace wardend::pprof {

namespace {

// The profiler is one per process, so is this guard.
std::mutex g_profile_running;

class PrivateFile {
 public:
  ~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

  common::Status create() {
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string dir = ((ec ? std::filesystem::path("/tmp") : tmp) / "wardend-pprof-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return common::failErrno(common::sprintf("pprof: mkdtemp %s", dir), errno);
    dir_ = dir;
    std::string path = dir_ + "/cpu-XXXXXX";
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) return common::failErrno(common::sprintf("pprof: mkstemp %s", path), errno);
    path_ = path;
    return common::ok();
  }

  const std::string& path() const { return path_; }

  common::Result<std::string> readAll() const {
    std::string bytes;
    char buf[64 * 1024];
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return common::failErrno(common::sprintf("pprof: read %s", path_), errno);
      if (n == 0) return bytes;
      bytes.append(buf, static_cast<std::size_t>(n));
      offset += n;
    }
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

common::Result<std::string> cpuProfile(std::chrono::seconds duration, const common::StopSignal& stop) {
  std::unique_lock running(g_profile_running, std::try_to_lock);
  if (!running.owns_lock()) return common::fail("pprof: a CPU profile is already running", common::ErrorKind::kExists);
  PrivateFile file;
  if (auto st = file.create(); !st) return common::fail(st.error());
  if (ProfilerStart(file.path().c_str()) == 0) {
    return common::fail("pprof: the CPU profiler did not start (is CPUPROFILE set?)", common::ErrorKind::kExists);
  }
  (void)stop.waitFor(duration);
  ProfilerStop();
  return file.readAll();
}

}  // namespace wardend::pprof
