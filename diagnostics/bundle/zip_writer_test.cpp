/*
 * Checks the zip bundle writer by producing real archives and reading them back with libzip
 * directly. Entry names go through cleanBundlePath on their way in, so the tests add entries under
 * untidy names and look them up under clean ones. An archive is read only after Close(), which is
 * what writes its central directory. Creation, a missing source file and writes after closing are
 * checked as reported errors.
 */
#include "diagnostics/bundle/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace diag::bundle {
namespace {

TEST(CleanBundlePathTest, Table) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  };
  // Folding comes before stripping: "/../etc/x" first folds to "/etc/x", then loses its slash.
  // "../../x" has nothing to fold and loses just one "../", leaving "../x".
  const Row rows[] = {
      {"backslashes", "app\\logs\\x.log", "app/logs/x.log"},
      {"dot and double slash", "app/./logs//x.log", "app/logs/x.log"},
      {"leading slash", "/x", "x"},
      {"dot-dot folds", "a/b/../c", "a/c"},
      {"one leading dot-dot removed", "../x", "x"},
      {"only one leading dot-dot removed", "../../x", "../x"},
      {"trailing slash", "dir/", "dir"},
      {"rooted dot-dot", "/../etc/x", "etc/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cleanBundlePath(row.in), row.want);
  }
}

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/b.zip";
  }

  // Entry name -> (content, compression method).
  std::map<std::string, std::pair<std::string, int>> readBack() {
    std::map<std::string, std::pair<std::string, int>> out;
    int code = 0;
    zip* archive = zip_open(path_.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr) << code;
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
      std::string data(st.size, '\0');
      zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      // An entry without content has nothing to read, so the byte count is compared only for the
      // others.
      if (st.size > 0) {
        EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
      }
      zip_fclose(f);
      out[st.name] = {data, st.comp_method};
    }
    zip_close(archive);
    return out;
  }

  test_support::TempDir scratch_{"diag-zip"};
  // Taken from scratch_, so the declaration order matters.
  const std::string dir_ = scratch_.path();
  std::string path_;
};

// Many collector threads write at once; every entry arrives whole, deflated, under its clean name.
TEST_F(ZipWriterTest, ConcurrentEntriesArriveWholeAndDeflated) {
  auto writer = NewZipWriter(path_);
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Length and letter both depend on the thread: thread 3 writes 10003 times 'd'. Bytes mixed
      // between entries, or a body cut short, would show in the comparison.
      std::string body(10000 + t, static_cast<char>('a' + t));
      EXPECT_TRUE((*writer)->WriteFile("dir\\t" + std::to_string(t) + ".txt", body).has_value());
    });
  }
  // Destroying a jthread joins it, so all eight writes have finished before the archive is closed.
  threads.clear();
  ASSERT_TRUE((*writer)->WriteFile("/empty.txt", "").has_value());
  ASSERT_TRUE((*writer)->Close().has_value());

  auto entries = readBack();
  ASSERT_EQ(entries.size(), 9u);
  for (int t = 0; t < 8; ++t) {
    auto it = entries.find("dir/t" + std::to_string(t) + ".txt");
    ASSERT_NE(it, entries.end()) << t;
    EXPECT_EQ(it->second.first, std::string(10000 + t, static_cast<char>('a' + t)));
    EXPECT_EQ(it->second.second, ZIP_CM_DEFLATE);
  }
  EXPECT_EQ(entries.at("empty.txt").first, "");
  // The writer object outlives Close(), but has to refuse further entries with an error.
  EXPECT_FALSE((*writer)->WriteFile("late.txt", "x").has_value());
}

TEST_F(ZipWriterTest, AddFileCopiesTheFileAndReportsAMissingOne) {
  const std::string source = dir_ + "/src.log";
  {
    std::FILE* f = std::fopen(source.c_str(), "w");
    std::fputs("line one\n", f);
    std::fclose(f);
  }
  auto writer = NewZipWriter(path_);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->AddFile("app/./src.log", source).has_value());
  // A source that cannot be found fails this one call; the writer stays usable and the earlier
  // entry still reaches the closed archive.
  auto missing = (*writer)->AddFile("x", dir_ + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(common::isNotFound(missing.error()));
  ASSERT_TRUE((*writer)->Close().has_value());
  EXPECT_EQ(readBack().at("app/src.log").first, "line one\n");
}

// The writer does not make missing parent folders; the failure shows at creation, not at the first
// entry.
TEST_F(ZipWriterTest, CreateInMissingFolderFails) {
  auto writer = NewZipWriter(dir_ + "/no/such/b.zip");
  ASSERT_FALSE(writer.has_value());
  EXPECT_TRUE(writer.error().message().starts_with("create zip: ")) << writer.error().message();
}

}  // namespace
}  // namespace diag::bundle
