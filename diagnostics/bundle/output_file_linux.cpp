// Same as: install -m 0600 /dev/null <path> refusing an existing name (open
// with O_CREAT|O_EXCL|O_NOFOLLOW), and mktemp -d for the scratch folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/posix_file.h"
#include "diagnostics/bundle/output_file.h"

namespace diag::bundle {

common::Result<common::UniqueFd> createNewFile(const std::string& path) {
  // O_EXCL makes the test for an existing name and the creation a single step, so nobody can slip
  // a file in between. The lstat below only chooses the error message.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return common::UniqueFd(fd);
  // Saved at once, because lstat may overwrite errno.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return common::fail(common::sprintf("%s is a symbolic link; refusing to write through it", path),
                        common::ErrorKind::kExists);
  }
  return common::failErrno(common::sprintf("create %s", path), err);
}

// Buffered writes to the descriptor; the first error is kept and every
// later write fails, so the stream's state tells that something was lost.
class NewFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(common::UniqueFd fd) : fd_(std::move(fd)) { setp(space_.data(), space_.data() + space_.size()); }

  int error() const { return error_; }

  // Flushes and closes once; the first errno of all writes and the close.
  int finish() {
    // Releasing the descriptor makes this happen once; a later call just returns the stored error.
    // The close is done even when the flush failed, and its errno counts only if no write failed
    // before.
    if (fd_.get() >= 0) {
      flushBuffer();
      if (::close(fd_.release()) != 0 && error_ == 0) error_ = errno;
      closeFailed_ = error_ != 0 && !writeFailed_;
    }
    return error_;
  }
  bool closeFailed() const { return closeFailed_; }

 protected:
  // Called when the buffer is full: it is written out and c becomes the first byte of the emptied
  // buffer. An end-of-file c asks for the flush alone.
  int overflow(int c) override {
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < static_cast<std::streamsize>(space_.size())) return std::streambuf::xsputn(s, n);
    // A block of 65536 bytes or more goes straight to the descriptor, after the buffered bytes so
    // that the order holds.
    if (!flushBuffer() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }

  int sync() override { return flushBuffer() ? 0 : -1; }

 private:
  bool flushBuffer() {
    const bool done = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The buffer is emptied even after a failed write; error_ remembers the loss.
    setp(space_.data(), space_.data() + space_.size());
    return done;
  }

  bool writeAll(const char* data, std::size_t size) {
    // After the first error nothing more is written, so the file never continues past a gap.
    if (error_ != 0 || fd_.get() < 0) return false;
    if (auto written = common::writeAll(fd_.get(), std::string_view(data, size), {}); !written) {
      error_ = written.error().sysErrno();
      writeFailed_ = true;
      return false;
    }
    return true;
  }

  common::UniqueFd fd_;
  std::array<char, 65536> space_;
  int error_ = 0;
  bool writeFailed_ = false;
  bool closeFailed_ = false;
};

common::Result<std::unique_ptr<NewFile>> NewFile::create(const std::string& path) {
  auto fd = createNewFile(path);
  if (!fd) return std::unexpected(fd.error());
  // The callback holds its own copy of the path, since it may run long after the caller's string
  // is gone.
  return adopt(std::move(*fd), path, [path] { ::unlink(path.c_str()); });
}

std::unique_ptr<NewFile> NewFile::adopt(common::UniqueFd fd, std::string path, std::function<void()> removeName) {
  return std::unique_ptr<NewFile>(new NewFile(std::move(fd), std::move(path), std::move(removeName)));
}

// stream_ takes its pointer from buffer_, so buffer_ must stay declared before it.
NewFile::NewFile(common::UniqueFd fd, std::string path, std::function<void()> removeName)
    : path_(std::move(path)),
      remove_name_(std::move(removeName)),
      buffer_(std::make_unique<Buffer>(std::move(fd))),
      stream_(buffer_.get()) {}

// An error at this point goes unreported; call close to learn of it. The file itself stays.
NewFile::~NewFile() { buffer_->finish(); }

common::Status NewFile::close() {
  // The stream's state need not be checked: a failed flush leaves its errno in the buffer, and
  // finish returns it.
  stream_.flush();
  const int err = buffer_->finish();
  if (err == 0) return common::ok();
  return common::failErrno(common::sprintf(buffer_->closeFailed() ? "close %s" : "write %s", path_), err);
}

void NewFile::discard() {
  buffer_->finish();
  // The callback is taken out before it runs, so a second discard cannot remove a newer file of
  // the same name.
  if (remove_name_) std::exchange(remove_name_, nullptr)();
}

common::Status copyToNewFile(std::istream& in, NewFile& file) {
  std::vector<char> chunk(65536);
  // The last read usually comes up short and ends the loop, but its bytes are still written:
  // 150000 bytes arrive as 65536, 65536 and 18928. Failed writes are not checked here, since close
  // reports them.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    file.stream().write(chunk.data(), in.gcount());
  }
  // Only reaching the end without a read error counts as a complete copy.
  if (in.bad() || !in.eof()) {
    file.discard();
    return common::fail(common::sprintf("copy into %s: input stream failed", file.path()));
  }
  if (auto closed = file.close(); !closed) {
    file.discard();
    return closed;
  }
  return common::ok();
}

common::Result<std::unique_ptr<ScratchFolder>> ScratchFolder::create() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real name.
  std::string tmpl = (base / "vantri-diagnostics-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 under a name nobody held before.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return common::failErrno(common::sprintf("create scratch folder in %s", base.string()), errno);
  }
  return std::unique_ptr<ScratchFolder>(new ScratchFolder(std::move(tmpl)));
}

ScratchFolder::~ScratchFolder() { remove(); }

void ScratchFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // Removal errors are ignored. Clearing the path turns later calls, the destructor's among them,
  // into no-ops.
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace diag::bundle
