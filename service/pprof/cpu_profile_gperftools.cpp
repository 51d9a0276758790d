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
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"
#include "service/pprof/profiles.h"

namespace wardend::pprof {

namespace {

// The profiler is one per process, so is this guard.
std::mutex g_profile_running;

class PrivateFile {
 public:
  ~PrivateFile() {
    fd_.reset();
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
    fd_.reset(::mkstemp(path.data()));
    if (fd_.get() < 0) return common::failErrno(common::sprintf("pprof: mkstemp %s", path), errno);
    path_ = path;
    return common::ok();
  }

  const std::string& path() const { return path_; }

  // The profiler wrote by name; this descriptor is still at the start.
  common::Result<std::string> readAll() const {
    return common::readAll(fd_.get(), common::sprintf("pprof: read %s", path_));
  }

 private:
  std::string dir_;
  std::string path_;
  common::UniqueFd fd_;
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
