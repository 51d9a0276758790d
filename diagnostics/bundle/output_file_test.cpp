/*
 * Checks the primitives that put bytes on disk and read them back: creating a new file without
 * following or replacing what is there, copying into it, discarding it, a private scratch folder,
 * and size-limited reads. Each test works in its own temporary folder and judges the result from
 * outside, by reading the path again or taking its mode, rather than by trusting the object under
 * test. File creation returns a result, so a test confirms which side it holds before it touches
 * the value or the error.
 */
#include "diagnostics/bundle/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/bundle/file_read.h"
#include "test_support/temp_dir.h"

namespace diag::bundle {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const fs::path& path) {
  // lstat reports on the name itself, so a link left at the path would show its own mode and not
  // its target's. If the call fails, the zeroed struct makes the result 0, which matches none of
  // the expected modes.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class OutputFileTest : public ::testing::Test {
 protected:
  test_support::TempDir scratch_{"diag-output"};
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
};

// A name someone planted first, as a link or a file, is refused and what it points at is untouched.
TEST_F(OutputFileTest, PlantedNamesAreRefused) {
  std::ofstream(dir_ / "victim") << "precious";
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  // The target is missing on purpose: a create that followed the link would bring "nowhere" into
  // being, which the check after the loop would catch.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  std::ofstream(dir_ / "taken") << "someone's";
  struct Row {
    const char* name;
    const char* file;
    const char* want;
  };
  const Row rows[] = {
      {"link to a file", "link", "is a symbolic link; refusing to write through it"},
      {"dangling link", "dangling", "is a symbolic link; refusing to write through it"},
      {"existing file", "taken", "create "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = NewFile::create((dir_ / row.file).string());
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().message().find(row.want), std::string::npos) << file.error().message();
    // Links and plain files differ in message but must share one error kind, so callers can test
    // for a taken name without reading text.
    EXPECT_TRUE(common::isExists(file.error()));
  }
  EXPECT_EQ(readAll(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(readAll(dir_ / "taken"), "someone's");
}

// New files are the owner's alone whatever the umask, and hold exactly what was written.
TEST_F(OutputFileTest, NewFilesAreOwnerOnly) {
  // With the umask cleared, the mode bits asked for reach the disk unmasked. Under a umask of 077
  // even a request for 0666 would end as 0600 and the mode checks would prove nothing. The old
  // value goes back before the first assertion that can leave the test.
  const mode_t old = ::umask(0);
  const std::string big(200000, 'z');
  std::istringstream in(big);
  auto copy = NewFile::create((dir_ / "copy").string());
  auto file = NewFile::create((dir_ / "stream").string());
  ::umask(old);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  // The test never closes this file itself, so the read below relies on the copy having reached
  // the file by the time the call returns.
  auto copied = copyToNewFile(in, **copy);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  ASSERT_TRUE(file.has_value());
  (*file)->stream() << "abc";
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(readAll(dir_ / "copy"), big);
  EXPECT_EQ(readAll(dir_ / "stream"), "abc");
  EXPECT_EQ(modeOf(dir_ / "copy"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "stream"), 0600u);
}

// A discarded file leaves nothing behind, and closing twice reports nothing new.
TEST_F(OutputFileTest, DiscardRemovesTheFile) {
  auto file = NewFile::create((dir_ / "out").string());
  ASSERT_TRUE(file.has_value());
  (*file)->stream() << "partial";
  (*file)->discard();
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_TRUE((*file)->close().has_value());
}

// Covers both ways a scratch folder ends: an explicit remove() and, further down, destruction of
// its owner.
TEST_F(OutputFileTest, ScratchFolderIsPrivateAndGoesAway) {
  std::string path;
  {
    auto scratch = ScratchFolder::create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().message();
    path = (*scratch)->path();
    EXPECT_EQ(modeOf(path), 0700u);
    std::ofstream(fs::path(path) / "bundle.zip") << "plain";
    // Opened before the removal: on POSIX a descriptor keeps the data alive after the last name is
    // unlinked.
    std::ifstream open(fs::path(path) / "bundle.zip");
    (*scratch)->remove();
    EXPECT_FALSE(fs::exists(path));
    std::string kept;
    open >> kept;
    EXPECT_EQ(kept, "plain") << "an open file stays readable after the folder is gone";
  }
  auto again = ScratchFolder::create();
  ASSERT_TRUE(again.has_value());
  const std::string second = (*again)->path();
  std::ofstream(fs::path(second) / "x") << "y";
  // The folder still holds a file here, so destruction has to clear the contents as well as the
  // folder.
  again->reset();
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(OutputFileTest, CappedReadsKeepOneEndAndTellTheCut) {
  std::ofstream(dir_ / "f") << "0123456789";
  struct Row {
    const char* name;
    std::size_t limit;
    Keep keep;
    std::string bytes;
    bool cut;
  };
  // The file has 10 bytes. A limit of 4 keeps offsets 0 to 3 for the head and 6 to 9 for the tail;
  // a limit of exactly 10 keeps everything and must not count as a cut.
  const Row rows[] = {
      {"under the limit", 64, Keep::kHead, "0123456789", false},
      {"exactly the limit", 10, Keep::kTail, "0123456789", false},
      {"exactly the limit, head", 10, Keep::kHead, "0123456789", false},
      {"head", 4, Keep::kHead, "0123", true},
      {"tail", 4, Keep::kTail, "6789", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = readFileCapped((dir_ / "f").string(), row.limit, row.keep);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->bytes, row.bytes);
    EXPECT_EQ(file->cut, row.cut);
    // The size is that of the whole file, even when only 4 bytes were kept.
    EXPECT_EQ(file->size, 10u);
  }
  auto missing = readFileCapped((dir_ / "none").string(), 4, Keep::kHead);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(common::isNotFound(missing.error()));
}

}  // namespace
}  // namespace diag::bundle
