/*
 * Runs writePrivateFile on real files in a temporary folder and checks both the result and what is
 * left on disk: contents, permission bits and the exact set of names. The cases cover replacement,
 * a foreign file at a neighbouring name, and failures at different steps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/secure_file/private_file.h"
#include "test_support/file_contents.h"
#include "test_support/temp_dir.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

using test_support::readFile;

using test_support::entriesOf;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the nine permission bits and drops the file type that st_mode also carries.
  return st.st_mode & 0777;
}

class PrivateFileTest : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"hx-private-file"};
  // Members initialise in declaration order: temp_ feeds root_, which feeds folder_, so keep this
  // sequence.
  const fs::path root_{temp_.path()};
  const fs::path folder_{root_ / "config" / "HalcyraAccess"};
};

TEST_F(PrivateFileTest, ReplacesTheFileWholeInAPrivateFolderAndLeavesNoTemporary) {
  const fs::path path = folder_ / "credentials";
  ASSERT_TRUE(writePrivateFile(folder_, path, bytesOf("first")).has_value());
  ASSERT_TRUE(writePrivateFile(folder_, path, bytesOf("second")).has_value());
  EXPECT_EQ(readFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(folder_), 0700u);
  // A temporary left by either write would show as a second name.
  EXPECT_EQ(entriesOf(folder_), std::set<std::string>{"credentials"});
}

// The fixed temporary name of older versions is neither written through nor
// removed: it may be anyone's file now.
TEST_F(PrivateFileTest, AFileAtTheOldTemporaryNameIsLeftAlone) {
  const fs::path path = folder_ / "credentials";
  fs::create_directories(folder_);
  std::ofstream(path.string() + ".tmp") << "someone else's";
  // With mode 0777, reusing this file as the temporary could carry loose permissions over to
  // credentials; the 0600 check below would catch that.
  fs::permissions(path.string() + ".tmp", fs::perms::all);
  ASSERT_TRUE(writePrivateFile(folder_, path, bytesOf("sealed")).has_value());
  EXPECT_EQ(readFile(path), "sealed");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readFile(path.string() + ".tmp"), "someone else's");
  EXPECT_EQ(entriesOf(folder_), (std::set<std::string>{"credentials", "credentials.tmp"}));
}

TEST_F(PrivateFileTest, AFailedReplaceKeepsTheOldFileAndSaysWhichStepFailed) {
  std::ofstream(root_ / "plain") << "x";
  fs::create_directories(folder_ / "busy" / "inside");
  struct Row {
    const char* name;
    fs::path folder;
    fs::path path;
    std::string message;
  };
  // In the second row the folder step passes although the name is a file, so the failure comes
  // from open. The third row's empty folder skips creation. The last row fails latest, when the
  // finished temporary cannot be renamed over a directory.
  const Row rows[] = {
      {"the folder's parent is a file", root_ / "plain" / "sub", root_ / "plain" / "sub" / "a",
       "create folder: not a directory"},
      {"the folder's name is a file", root_ / "plain", root_ / "plain" / "a", "open: not a directory"},
      {"the folder is missing", {}, root_ / "missing" / "a", "open: no such file or directory"},
      {"the name is a non-empty folder", folder_, folder_ / "busy", "rename: is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto written = writePrivateFile(row.folder, row.path, bytesOf("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), row.message);
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "busy" / "inside"));
  // The row that failed at rename must have removed its temporary.
  EXPECT_EQ(entriesOf(folder_), std::set<std::string>{"busy"});
  EXPECT_EQ(readFile(root_ / "plain"), "x");
}

}  // namespace
}  // namespace common
