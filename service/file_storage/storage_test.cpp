/*
 * Checks the storage locations, the console user lookup and the config file writer against a real
 * file system. The fixture points PROGRAMDATA into a temporary folder and fixes the console user
 * through VANTRI_CONSOLE_USER, so expected paths can be built by hand and compared as text. Tests
 * that need another environment put a local EnvScope over the fixture's. Environment and umask
 * belong to the whole process, so these tests cannot run side by side in threads of one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/file_storage/interactive_user.h"
#include "service/file_storage/storage.h"
#include "test_support/env_scope.h"
#include "test_support/file_contents.h"
#include "test_support/temp_dir.h"

namespace wardend::file_storage {
namespace {

namespace fs = std::filesystem;

using test_support::EnvScope;

// Drops the file type and keeps the permission, set-id and sticky bits: a directory's 040755
// becomes 0755. A failed stat is recorded as a test failure and gives 0, since the struct starts
// zeroed.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using test_support::readFile;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using test_support::entriesOf;

// A fresh ProgramData directory (not yet created) under a temporary folder,
// a console user, and a umask that would spoil every mode if it were applied.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_data_ = temp_ / "ProgramData";
    env_.emplace("PROGRAMDATA", program_data_.string());
    user_.emplace("VANTRI_CONSOLE_USER", "Büro Admin");
    // With this mask a plain mkdir would turn 0755 and 0744 both into 0700, so the mode checks
    // pass only if the code sets modes in spite of it.
    old_umask_ = ::umask(077);
  }
  void TearDown() override {
    ::umask(old_umask_);
    user_.reset();
    env_.reset();
  }

  fs::path root() const { return program_data_ / "Korvane" / "Vantri"; }
  fs::path config() const { return root() / "config"; }

  test_support::TempDir scratch_{"storage_test"};
  // Must stay below scratch_: members are initialized in declaration order, and this one reads
  // scratch_.path().
  const fs::path temp_ = scratch_.path();
  fs::path program_data_;
  // Optional because the value is known only in SetUp, once program_data_ is set.
  std::optional<EnvScope> env_;
  std::optional<EnvScope> user_;
  mode_t old_umask_ = 0;
};

TEST_F(StorageTest, DirectoriesAreCreatedWithParentsAndExactModes) {
  struct Row {
    const char* name;
    std::function<common::Result<std::string>()> locate;
    fs::path want;
    unsigned mode;
  };
  const Row rows[] = {
      {"root", GetPersistentStorageDirectory, root(), 0700},
      {"config", GetConfigDirectory, config(), 0755},
      {"logs", GetLogsDirectory, root() / "logs", 0744},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto dir = row.locate();
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    EXPECT_EQ(*dir, row.want.string());
    EXPECT_TRUE(fs::is_directory(row.want));
    EXPECT_EQ(modeOf(row.want), row.mode);
  }
  // The parent was missing too and was made along with the root, so it has the root's mode.
  EXPECT_EQ(modeOf(program_data_ / "Korvane"), 0700u);
}

TEST_F(StorageTest, FileLocationsAreInTheConfigDirectoryAndNotCreated) {
  struct Row {
    const char* name;
    std::function<common::Result<std::string>()> locate;
    std::string file;
  };
  // The space in each name becomes "_", while the hyphen and the two-byte "ü", a Latin-1 letter,
  // stay.
  const Row rows[] = {
      {"nebula config", GetConfigFileLocation, "config.yaml"},
      {"trusted networks", GetTrustedNetworksFileLocation, "trusted_networks.yaml"},
      {"user settings", GetUserSettingsFileLocation, "user_settings_Büro_Admin.yaml"},
      {"previous DNS", [] { return GetPreviousDNSSettingsFileLocation("Wi-Fi 2"); },
       "previous_dns_Büro_Admin_Wi-Fi_2.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = row.locate();
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, (config() / row.file).string());
    EXPECT_TRUE(fs::is_directory(config()));
    // Asking for a location creates its directory but not the file itself.
    EXPECT_FALSE(fs::exists(*path));
  }
}

TEST_F(StorageTest, AnExistingDirectoryKeepsItsMode) {
  fs::create_directories(config());
  // 0700 differs from the 0755 that a new config directory gets, so resetting the mode on a later
  // call would show.
  fs::permissions(config(), fs::perms::owner_all);
  ASSERT_TRUE(GetConfigFileLocation().has_value());
  EXPECT_EQ(modeOf(config()), 0700u);
}

TEST_F(StorageTest, TrailingSeparatorOfProgramDataGivesTheSameRoot) {
  EnvScope slash("PROGRAMDATA", program_data_.string() + "/");
  auto dir = GetPersistentStorageDirectory();
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, root().string());
}

TEST_F(StorageTest, EveryLocationFailsWithoutProgramData) {
  // The DNS row passes an empty identifier on purpose: the directory is resolved before the
  // identifier is checked, so the PROGRAMDATA error must win here too.
  const std::function<common::Result<std::string>()> locations[] = {
      GetPersistentStorageDirectory,
      GetConfigDirectory,
      GetConfigFileLocation,
      GetUserSettingsFileLocation,
      [] { return GetPreviousDNSSettingsFileLocation(""); },
      GetTrustedNetworksFileLocation,
      GetLogsDirectory,
      [] { return WriteConfigFile("x"); },
  };
  EnvScope empty("PROGRAMDATA", std::string());
  for (const auto& locate : locations) {
    auto result = locate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "PROGRAMDATA not set");
  }
  // The fixture's directory was never made, so no call fell back to the earlier value.
  EXPECT_FALSE(fs::exists(program_data_));
}

TEST_F(StorageTest, UnsetProgramDataMeansVarLib) {
  EnvScope unset("PROGRAMDATA", std::nullopt);
  // Asks for the base directory only; GetPersistentStorageDirectory would create folders in the
  // real /var/lib.
  auto dir = programDataDirectory();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, "/var/lib");
}

TEST_F(StorageTest, ARegularFileInThePathFailsTheLocation) {
  fs::create_directories(program_data_);
  // A plain file stands where the root's parent directory should be, so the root cannot be created
  // and GetConfigDirectory passes that error on.
  writeFile(program_data_ / "Korvane", "not a directory");
  auto dir = GetConfigDirectory();
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().message().find("not a directory"), std::string::npos) << dir.error().message();
}

TEST_F(StorageTest, NoConsoleUserFailsUserFilesWithTheirOwnContext) {
  EnvScope nobody("VANTRI_CONSOLE_USER", "");
  auto settings = GetUserSettingsFileLocation();
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message(),
            "could not determine interactive user for user_settings filename: no active console session");
  // The added context must not hide the kind: the wrapped error still counts as "not found".
  EXPECT_TRUE(common::isNotFound(settings.error()));

  auto dns = GetPreviousDNSSettingsFileLocation("eth0");
  ASSERT_FALSE(dns.has_value());
  EXPECT_EQ(dns.error().message(),
            "could not determine interactive user for previous DNS settings filename: no active console session");
}

TEST_F(StorageTest, EmptyInterfaceIdentifierIsRefusedBeforeTheUserIsAsked) {
  // Both inputs are bad here, so the message shows which check runs first.
  EnvScope nobody("VANTRI_CONSOLE_USER", "");
  auto dns = GetPreviousDNSSettingsFileLocation("");
  ASSERT_FALSE(dns.has_value());
  EXPECT_EQ(dns.error().message(), "interface identifier is required for previous DNS settings filename");
}

// The space survives because getInteractiveUsername returns the override as it is; safeName is
// applied only when a file name is built.
TEST(InteractiveUserTest, OverrideNamesTheUserVerbatim) {
  EnvScope user("VANTRI_CONSOLE_USER", "Büro Admin");
  auto name = getInteractiveUsername();
  ASSERT_TRUE(name.has_value()) << name.error().message();
  EXPECT_EQ(*name, "Büro Admin");
}

TEST(InteractiveUserTest, SeatLookupGivesANameOrOneOfTheTwoErrors) {
  EnvScope user("VANTRI_CONSOLE_USER", std::nullopt);
  auto name = getInteractiveUsername();
  // The outcome depends on the machine: a desktop gives a name, a container without a seat gives
  // an error. A failed passwd lookup has a different text and fails the test.
  if (name.has_value()) {
    EXPECT_FALSE(name->empty());
    return;
  }
  const std::string& text = name.error().message();
  const bool noSession = text == "no active console session";
  const bool noName = text.starts_with("active console session ") &&
                      text.ends_with(" has no username (no user logged in?)");
  EXPECT_TRUE(noSession || noName) << text;
}

TEST(NebulaLocationTest, IsBesideTheRunningProgram) {
  auto path = GetNebulaExecutableLocation();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // canonical resolves the link to the test binary itself. Only the path is compared, so no Nebula
  // program has to be there.
  EXPECT_EQ(*path, (fs::canonical("/proc/self/exe").parent_path() / "nebula").string());
}

TEST_F(StorageTest, WriteConfigFileReplacesWholeWithOwnerOnlyModeAndLeavesOldTmpNamesAlone) {
  fs::create_directories(config());
  // Longer than the 19 new bytes, so writing in place without truncating would leave a visible
  // tail.
  writeFile(config() / "config.yaml", std::string(1000, 'o'));
  // A file of the fixed name an older version wrote through is not ours now.
  writeFile(config() / "config.yaml.tmp", std::string(2000, 't'));

  auto path = WriteConfigFile("pki:\n  key: secret\n");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, (config() / "config.yaml").string());
  EXPECT_EQ(readFile(*path), "pki:\n  key: secret\n");
  EXPECT_EQ(modeOf(*path), 0600u);
  // The exact set also proves that the write left no temporary file of its own behind.
  EXPECT_EQ(entriesOf(config()), (std::set<std::string>{"config.yaml", "config.yaml.tmp"}));
  EXPECT_EQ(readFile(config() / "config.yaml.tmp"), std::string(2000, 't'));
}

TEST_F(StorageTest, WriteConfigFileReportsAFailedReplaceAndLeavesNoTemporary) {
  // A non-empty directory holds the target name, so the rename onto it fails after the new bytes
  // have been written elsewhere.
  fs::create_directories(config() / "config.yaml" / "inside");
  auto path = WriteConfigFile("data");
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().message().starts_with("write tmp: rename ")) << path.error().message();
  EXPECT_TRUE(fs::is_directory(config() / "config.yaml" / "inside"));
  EXPECT_EQ(entriesOf(config()), std::set<std::string>{"config.yaml"});
}

// Two requests writing at once each replace the file whole: neither finds
// its temporary file truncated or renamed away by the other.
TEST_F(StorageTest, ConcurrentWritersEachReplaceTheFileWhole) {
  constexpr int kWriters = 4;
  constexpr int kWrites = 50;
  std::vector<std::string> contents;
  // Each writer has its own letter and length, from 4096 times 'a' to 16384 times 'd', so a mixed
  // or shortened file equals none of the four.
  for (int w = 0; w < kWriters; ++w) contents.push_back(std::string(4096 * (w + 1), static_cast<char>('a' + w)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run; contents is shared
    // by reference and is only read from here on.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        // Failures are counted and checked once after the join, not asserted inside the threads.
        if (!WriteConfigFile(contents[static_cast<std::size_t>(w)])) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final = readFile(config() / "config.yaml");
  // Which writer finishes last is open, so the file may hold the contents of any one of them.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end()) << final.size();
  EXPECT_EQ(entriesOf(config()), std::set<std::string>{"config.yaml"});
}

}  // namespace
}  // namespace wardend::file_storage
