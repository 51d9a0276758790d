// Files the tool writes for its user while it runs as root, in folders other
// users may write to: every file is new (never an existing file, never
// through a symbolic link planted at its name) and readable by its owner
// only; the plain zip is built in a scratch folder of its own. Each object
// is used by one thread at a time.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "common/error.h"
#include "common/unique_fd_linux.h"

namespace diag::bundle {

// Creates `path` for writing with mode 0600; an existing name, a symbolic
// link included, is refused. Errors: "%s is a symbolic link; refusing to
// write through it" (exists), "create %s: <reason>".
[[nodiscard]] common::Result<common::UniqueFd> createNewFile(const std::string& path);

// An output stream into a file made by createNewFile.
class NewFile {
 public:
  [[nodiscard]] static common::Result<std::unique_ptr<NewFile>> create(const std::string& path);
  // A stream into `fd`, a file just made at `path`; `removeName` takes that
  // name away again (for discard).
  static std::unique_ptr<NewFile> adopt(common::UniqueFd fd, std::string path, std::function<void()> removeName);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  std::ostream& stream() { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes and closes; the first write or close error: "write %s: <reason>",
  // "close %s: <reason>".
  [[nodiscard]] common::Status close();
  // Closes and removes the file, for a result that must not stay behind.
  void discard();

 private:
  class Buffer;
  NewFile(common::UniqueFd fd, std::string path, std::function<void()> removeName);

  std::string path_;
  std::function<void()> remove_name_;
  std::unique_ptr<Buffer> buffer_;
  std::ostream stream_;
};

// Copies `in` to its end into `file` and closes it; the file is discarded
// when copying fails. Errors as NewFile's and "copy into %s: input stream
// failed".
[[nodiscard]] common::Status copyToNewFile(std::istream& in, NewFile& file);

// A fresh folder of mode 0700 under the system's temporary folder, removed
// with its content when the object goes.
class ScratchFolder {
 public:
  // Error: "create scratch folder in %s: <reason>".
  [[nodiscard]] static common::Result<std::unique_ptr<ScratchFolder>> create();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // Removes the folder and everything in it now; files still open stay
  // readable through their descriptors.
  void remove();

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace diag::bundle
