/*
 * Checks where a bundle file lands, under which name and in whose ownership. A test opens an
 * OutputFolder, reserves names in it, then inspects the folder by path to see what was made and
 * what was left alone. The folder can be opened in two ways: create() makes missing parents, while
 * openForCaller() takes an existing folder under another user's rights. That second way needs root
 * and an unprivileged account, so its test skips without them. The caller lookup through
 * PKEXEC_UID is covered at the end and shares that process-wide variable with the fixture's
 * clean-up.
 */
#include "diagnostics/bundle/output_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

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

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class OutputFolderTest : public ::testing::Test {
 protected:
  // The unprivileged user has to pass through this folder to reach those inside it. Without search
  // permission here, the rows meant to reach the owner and mode checks would stop at "permission
  // denied".
  void SetUp() override {
    ::chmod(dir_.c_str(), 0755);
  }
  // Runs after a failed assertion too, so a value set by one test cannot reach the next one in the
  // same process.
  void TearDown() override {
    ::unsetenv("PKEXEC_UID");
  }

  // The system's unprivileged account, as a caller root collects for.
  static std::optional<Caller> nobody() {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return std::nullopt;
    return Caller{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
  }
  // Gives a path to the caller. lchown changes a link itself, but chmod follows links, so the mode
  // is skipped for them: applying it to a link would alter the target, here root's own folder. A
  // failed assertion leaves only this helper, and the calling test goes on.
  static void own(const fs::path& path, const Caller& caller, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), caller.uid, caller.gid), 0) << path;
    if (!fs::is_symlink(path)) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
  }

  test_support::TempDir scratch_{"diag-folder"};
  // Built from scratch_, which therefore has to be declared first.
  const fs::path dir_ = scratch_.path();
};

// Names already taken, by a file, a link or a dangling link, are passed over
// untouched, and runs in the same second each get a name of their own.
TEST_F(OutputFolderTest, TakenNamesGiveTheNextFreeOne) {
  auto folder = OutputFolder::create((dir_ / "out/deep").string());
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  const fs::path out = dir_ / "out/deep";
  std::ofstream(dir_ / "victim") << "precious";
  std::ofstream(out / "VT_Acc_x_1.vtdiag") << "an earlier run";
  // Together with the plain file above, these links occupy attempts 1, 2 and 3, so the first free
  // name is the one ending in _4.
  fs::create_symlink(dir_ / "victim", out / "VT_Acc_x_1_2.vtdiag");
  fs::create_symlink(dir_ / "nowhere", out / "VT_Acc_x_1_3.vtdiag");

  struct Row {
    const char* name;
    std::string want;
  };
  const Row rows[] = {{"first free name", "VT_Acc_x_1_4.vtdiag"}, {"a second run in the same second", "VT_Acc_x_1_5.vtdiag"}};
  // Holds the reserved files past the loop, so the first still occupies _4 when the second is
  // reserved and has to move on to _5.
  std::vector<std::unique_ptr<NewFile>> files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = (*folder)->reserve("VT_Acc_x_1", ".vtdiag");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ((*file)->path(), (out / row.want).string());
    EXPECT_EQ(statOf(out / row.want).st_mode & 07777, 0600u);
    files.push_back(std::move(*file));
  }
  files[0]->stream() << "bundle";
  ASSERT_TRUE(files[0]->close().has_value());
  EXPECT_EQ(readAll(out / "VT_Acc_x_1_4.vtdiag"), "bundle");
  // Discarding unlinks the name relative to a duplicate of the folder's descriptor, not through
  // the path.
  files[1]->discard();
  EXPECT_FALSE(fs::exists(out / "VT_Acc_x_1_5.vtdiag"));

  EXPECT_EQ(readAll(out / "VT_Acc_x_1.vtdiag"), "an earlier run");
  EXPECT_EQ(readAll(dir_ / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(out / "VT_Acc_x_1_2.vtdiag"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  auto fresh = (*folder)->reserve("VT_Acc_y_2", ".zip");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->path(), (out / "VT_Acc_y_2.zip").string()) << "a free name is used as it is";
}

TEST_F(OutputFolderTest, EveryNameTakenIsAnError) {
  auto folder = OutputFolder::create(dir_.string());
  ASSERT_TRUE(folder.has_value());
  std::ofstream(dir_ / "b.zip") << "";
  // The bare name is attempt 1 and the suffixes run from 2 to 99, so 99 names are taken in all.
  // The message counts those after the first: 99 - 1 = 98.
  for (int i = 2; i <= kBundleNameTries; ++i) std::ofstream(dir_ / ("b_" + std::to_string(i) + ".zip")) << "";
  auto file = (*folder)->reserve("b", ".zip");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), (dir_ / "b.zip").string() + " and the next 98 names are taken");
}

// The folder is held from the start: a link put in place of its path later
// does not send the bundle elsewhere.
TEST_F(OutputFolderTest, TheBundleLandsInTheFolderFirstOpened) {
  fs::create_directories(dir_ / "elsewhere");
  auto folder = OutputFolder::create((dir_ / "out").string());
  ASSERT_TRUE(folder.has_value());
  // The held descriptor follows the folder through the rename, and reserve() creates relative to
  // that descriptor. Resolving the path again would go through the new link into "elsewhere".
  fs::rename(dir_ / "out", dir_ / "moved");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "out");
  auto file = (*folder)->reserve("bundle", ".zip");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(fs::exists(dir_ / "moved/bundle.zip"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // A plain file where the folder should be. Making the folder and opening it are separate steps
  // in create(), but both report failure under the same prefix.
  std::ofstream(dir_ / "plain") << "";
  auto notAFolder = OutputFolder::create((dir_ / "plain").string());
  ASSERT_FALSE(notAFolder.has_value());
  EXPECT_TRUE(notAFolder.error().message().starts_with("create output directory: ")) << notAFolder.error().message();
}

// Root collecting for a user writes only into a folder of that user's own
// that nobody else can write to, reached with the user's rights, and makes
// the bundle in the user's name.
TEST_F(OutputFolderTest, ForACallerOnlyTheirOwnPrivateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: acts as another user";
  const auto caller = nobody();
  if (!caller) GTEST_SKIP() << "no user nobody on this machine";
  fs::create_directories(dir_ / "theirs");
  own(dir_ / "theirs", *caller, 0700);
  fs::create_directories(dir_ / "roots");
  ::chmod((dir_ / "roots").c_str(), 0700);
  fs::create_directories(dir_ / "shared");
  own(dir_ / "shared", *caller, 0777);
  // The inner folder would pass the owner and mode checks; what must stop it is the parent, which
  // the caller cannot enter. Opening it as root would succeed, so this row shows that the path is
  // walked with the caller's rights.
  fs::create_directories(dir_ / "closed/inner");
  own(dir_ / "closed/inner", *caller, 0700);
  ::chmod((dir_ / "closed").c_str(), 0700);
  std::ofstream(dir_ / "file") << "";
  own(dir_ / "file", *caller, 0600);
  fs::create_symlink(dir_ / "roots", dir_ / "link-to-roots");
  own(dir_ / "link-to-roots", *caller, 0);

  struct Row {
    const char* name;
    std::string path;
    std::string error;  // empty: accepted
  };
  const std::string d = dir_.string();
  // Root's folder has mode 0700, yet the caller's open succeeds, since O_PATH needs search
  // permission only on the folders leading to it. The refusal then comes from the owner check on
  // the opened descriptor, which is also why a link to that folder gives the same reason. For
  // write access the mask is 0022: 0777 & 0022 is non-zero and refused, 0700 & 0022 is zero and
  // accepted.
  const Row rows[] = {
      {"their own private folder", d + "/theirs", ""},
      {"root's folder", d + "/roots", "output folder " + d + "/roots belongs to another user"},
      {"a link of theirs to root's folder", d + "/link-to-roots",
       "output folder " + d + "/link-to-roots belongs to another user"},
      {"their folder open to everyone", d + "/shared", "output folder " + d + "/shared can be written by other users"},
      {"their folder behind one they cannot enter", d + "/closed/inner",
       "output folder " + d + "/closed/inner: permission denied"},
      {"their file", d + "/file", "output folder " + d + "/file: not a directory"},
      {"a missing folder", d + "/none", "output folder " + d + "/none: no such file or directory"},
      {"a relative path", "theirs", "output folder \"theirs\" must be an absolute path"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto folder = OutputFolder::openForCaller(row.path, *caller);
    // Checked on refusals as well as successes: an error return that kept the caller's ids would
    // make later rows run with the wrong rights.
    EXPECT_EQ(::geteuid(), 0u) << "root again";
    EXPECT_EQ(::getegid(), 0u);
    if (!row.error.empty()) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().message(), row.error);
      continue;
    }
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    // reserve() takes on the caller's rights again for itself, which is what gives the new file
    // the caller's user and group below.
    auto file = (*folder)->reserve("bundle", ".vtdiag");
    EXPECT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE((*file)->close().has_value());
    const struct stat made = statOf(row.path + "/bundle.vtdiag");
    EXPECT_EQ(made.st_uid, caller->uid);
    EXPECT_EQ(made.st_gid, caller->gid);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
  }
  // Refused folders must be left without even an empty file.
  EXPECT_TRUE(fs::is_empty(dir_ / "roots"));
  EXPECT_TRUE(fs::is_empty(dir_ / "shared"));
}

TEST_F(OutputFolderTest, PkexecCallerComesFromPkexecUid) {
  ::unsetenv("PKEXEC_UID");
  auto none = pkexecCaller();
  ASSERT_TRUE(none.has_value());
  // Two layers: the outer result says the lookup did not fail, the inner optional says there is no
  // caller. This part runs without root.
  EXPECT_FALSE(none->has_value()) << "no caller without pkexec";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: pkexec callers exist only for root";
  const auto caller = nobody();
  if (!caller) GTEST_SKIP() << "no user nobody on this machine";
  struct Row {
    const char* name;
    std::string value;
    std::string error;
  };
  // Digits followed by a letter must be refused whole, not read as the number in front. 4000000000
  // fits an unsigned 32-bit id (largest 4294967295), so it gets past parsing and fails at the user
  // lookup, with a different message.
  const Row rows[] = {
      {"a user", std::to_string(caller->uid), ""},
      {"not a number", "65534x", "PKEXEC_UID \"65534x\" is not a user id"},
      {"empty", "", "PKEXEC_UID \"\" is not a user id"},
      {"nobody's id", "4000000000", "PKEXEC_UID 4000000000: no such user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::setenv("PKEXEC_UID", row.value.c_str(), 1);
    auto found = pkexecCaller();
    if (!row.error.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), row.error);
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->uid, caller->uid);
    EXPECT_EQ((*found)->name, caller->name);
    EXPECT_EQ((*found)->home, caller->home);
  }
}

}  // namespace
}  // namespace diag::bundle
