// A private folder of one test, "<temp>/<prefix>-XXXXXX" made with mkdtemp
// (mode 0700) and removed with everything in it at the end. <temp> follows
// TMPDIR. Throws std::runtime_error when the folder cannot be made. Used by
// one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "hx-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() / name.
  std::filesystem::path operator/(std::string_view name) const { return std::filesystem::path(path_) / name; }

 private:
  std::string path_;
};

}  // namespace test_support
