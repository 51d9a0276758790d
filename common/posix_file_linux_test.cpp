/*
 * Checks the file primitives against the real file system, in a scratch folder held by the
 * fixture. Failures are provoked, not faked: a file size limit cuts writes short, signals
 * interrupt a blocked pipe write, and a folder at the target makes the rename fail. The tests then
 * look at what is left behind: old content, exact modes, no stray temporary file. The umask, the
 * size limit and the signal handlers belong to the whole process, so they are put back after use.
 */
#include "common/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd_linux.h"
#include "test_support/file_contents.h"
#include "test_support/temp_dir.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would show its own mode; the mask drops the file type and keeps the
// permission and special bits.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using test_support::readFile;

// The temporary stream is destroyed at the end of the statement, so the bytes are in the file
// before the next step reads it.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using test_support::entriesOf;

// A scratch folder, and a umask that would spoil every mode if it were applied.
class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(077); }
  void TearDown() override { ::umask(old_umask_); }

  test_support::TempDir folder_{"posix_file_test"};
  // Initialised from folder_, which therefore has to be declared before it.
  const fs::path temp_{folder_.path()};
  mode_t old_umask_ = 0;
};

// The process may write files of at most `bytes` while it lives; a write
// past the limit is short, the next one fails with EFBIG (not a signal).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process; ignored, the write returns EFBIG instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. With the hard limit unchanged, the destructor may raise it
    // again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps while another limit is
  // in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_ {};
  void (*old_handler_)(int) = nullptr;
};

// Atomic because the signal handler adds to it on the writing thread while the test thread reads
// it.
std::atomic<int> g_interruptions{0};
void countInterruption(int) { g_interruptions.fetch_add(1); }

TEST_F(PosixFileTest, WriteAllGoesOnAfterAShortWriteAndReportsTheNextFailure) {
  const fs::path path = temp_ / "limited";
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  // The lambda ends the limit before the checks run, so it covers writeAll alone. The first write
  // takes 4096 of the 10000 bytes, and the second, for the other 5904, fails with EFBIG.
  const Status written = [&] {
    FileSizeLimit limit(4096);
    return writeAll(fd.get(), std::string(10000, 'x'), "write limited");
  }();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write limited: file too large");
  EXPECT_EQ(written.error().rootErrno(), EFBIG);
  EXPECT_EQ(fs::file_size(path), 4096u);
}

// Signals land on the writer while the pipe is full: each either cuts a
// write short or makes it fail with EINTR, and not a byte may be lost. Small
// reads keep the writer blocked, so both happen in every run.
TEST_F(PosixFileTest, WriteAllLosesNoByteToSignals) {
  struct sigaction action {};
  action.sa_handler = countInterruption;  // no SA_RESTART: a blocked write returns
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  ::fcntl(writer.get(), F_SETPIPE_SZ, 4096);

  // One MiB is far more than the pipe is asked to hold, so the writer has to block again and again
  // until the reader makes room.
  std::string bytes(1 << 20, '\0');
  // The pattern repeats only every 251 bytes, since 7 and 251 share no factor, so bytes lost or
  // moved within a period change the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  Status written = ok();
  g_interruptions = 0;
  std::thread writing([&] {
    written = writeAll(writer.get(), bytes, "write pipe");
    // Closes the last write end, which is what lets the reader see the end of the pipe and leave
    // its loop.
    writer.reset();
  });
  std::string received;
  char chunk[512];
  // Each round sends a signal and then reads at most 512 bytes. The thread is joined only after
  // the loop, so its handle stays valid for pthread_kill.
  for (;;) {
    ::pthread_kill(writing.native_handle(), SIGUSR1);
    const ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  // The join comes before written is read, as the other thread assigns it.
  writing.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_GT(g_interruptions.load(), 0);
  EXPECT_EQ(received.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both megabyte strings.
  EXPECT_TRUE(received == bytes);
}

TEST_F(PosixFileTest, ReplaceFileReplacesTheWholeFileAndLeavesNoTemporary) {
  fs::create_directories(temp_ / "out");
  const fs::path target = temp_ / "out" / "state.json";
  // Longer than the new content, so bytes left over from an overwrite in place would show.
  writeFile(target, std::string(4096, 'x'));
  ASSERT_TRUE(replaceFile(target.string(), "{\"a\":1}", 0640).has_value());
  EXPECT_EQ(readFile(target), "{\"a\":1}");
  // Under the fixture's umask of 077 a plain create with 0640 would end as 0600.
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(entriesOf(temp_ / "out"), std::set<std::string>{"state.json"});
}

TEST_F(PosixFileTest, ReplaceFileFailsCleanly) {
  fs::create_directories(temp_ / "out");
  writeFile(temp_ / "file", "plain file");
  fs::create_directories(temp_ / "out" / "busy" / "inside");
  struct Row {
    const char* name;
    fs::path target;
    const char* cause;
  };
  // The first two rows fail when the temporary file is created. The third gets as far as the
  // rename, so the entries checked after the loop show that its temporary file was removed.
  const Row rows[] = {
      {"missing directory", temp_ / "missing" / "a.json", "no such file or directory"},
      {"parent is a file", temp_ / "file" / "a.json", "not a directory"},
      {"target is a non-empty directory", temp_ / "out" / "busy", "is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto written = replaceFile(row.target.string(), "data", 0600);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().message().ends_with(row.cause)) << written.error().message();
  }
  EXPECT_EQ(entriesOf(temp_ / "out"), std::set<std::string>{"busy"});
  EXPECT_TRUE(fs::is_directory(temp_ / "out" / "busy" / "inside"));
}

// The limit of 4096 lets the temporary file be created and partly filled, so the failure comes in
// the write step. The target must keep "old", and the part-written file must be gone.
TEST_F(PosixFileTest, AReplaceThatCannotWriteEverythingLeavesTheOldFile) {
  const fs::path target = temp_ / "keys";
  writeFile(target, "old");
  const Status written = [&] {
    FileSizeLimit limit(4096);
    return replaceFile(target.string(), std::string(10000, 'n'), 0600);
  }();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().rootErrno(), EFBIG);
  EXPECT_TRUE(written.error().message().starts_with("write " + (temp_ / ".keys.tmp-").string()))
      << written.error().message();
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(entriesOf(temp_), std::set<std::string>{"keys"});
}

TEST_F(PosixFileTest, ReplaceFileNamesTheFailedStepAsTheCallerAsks) {
  fs::create_directories(temp_ / "busy" / "inside");
  std::vector<ReplaceStep> asked;
  std::string temporary;
  // The callback records the steps it is asked about and keeps the temporary name from the rename
  // step, the one that fails here because the target is a folder.
  auto written = replaceFile((temp_ / "busy").string(), "data", 0600, [&](ReplaceStep step, const std::string& tmp) {
    asked.push_back(step);
    if (step == ReplaceStep::kRename) temporary = tmp;
    return std::string(step == ReplaceStep::kRename ? "rename" : "other");
  });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "rename: is a directory");
  EXPECT_TRUE(temporary.starts_with((temp_ / ".busy.tmp-").string())) << temporary;
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_NE(std::find(asked.begin(), asked.end(), ReplaceStep::kRename), asked.end());
}

TEST_F(PosixFileTest, RenameDurablyMovesTheFileOrKeepsTheSystemsError) {
  fs::create_directories(temp_ / "out");
  writeFile(temp_ / "out" / "a.json", "new");
  writeFile(temp_ / "out" / "b.json", "old");
  struct Row {
    const char* name;
    const char* from;
    int error;  // 0 for success
  };
  // The rows depend on their order: the first moves a.json away, so the second finds no source and
  // must leave b.json as the first made it.
  const Row rows[] = {
      {"replaces the target", "a.json", 0},
      {"source already moved", "a.json", ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto renamed = renameDurably((temp_ / "out" / row.from).string(), (temp_ / "out" / "b.json").string());
    if (row.error == 0) {
      ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    } else {
      ASSERT_FALSE(renamed.has_value());
      EXPECT_EQ(renamed.error().rootErrno(), row.error);
    }
    EXPECT_EQ(readFile(temp_ / "out" / "b.json"), "new");
    EXPECT_EQ(entriesOf(temp_ / "out"), std::set<std::string>{"b.json"});
  }
}

TEST_F(PosixFileTest, MakeFoldersGivesEachNewFolderTheExactModeAndLeavesOldOnesAlone) {
  fs::create_directories(temp_ / "old");
  // Owner all plus group read and execute is 0750, which differs from the 0755 asked for below, so
  // a change to the old folder would show.
  fs::permissions(temp_ / "old", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(makeFolders((temp_ / "old" / "a" / "b").string(), 0755).has_value());
  EXPECT_EQ(modeOf(temp_ / "old"), 0750u);
  EXPECT_EQ(modeOf(temp_ / "old" / "a"), 0755u);
  EXPECT_EQ(modeOf(temp_ / "old" / "a" / "b"), 0755u);
  // Asks for another mode on a folder that exists; it must succeed and keep 0755.
  ASSERT_TRUE(makeFolders((temp_ / "old" / "a").string(), 0700).has_value());
  EXPECT_EQ(modeOf(temp_ / "old" / "a"), 0755u);
}

TEST_F(PosixFileTest, MakeFoldersRefusesAFileInThePath) {
  writeFile(temp_ / "file", "x");
  struct Row {
    const char* name;
    fs::path path;
    std::string message;
  };
  // Both rows expect the same path in the message: for "file/a" the recursion reaches "file",
  // finds it is no folder, and that error is passed up unchanged.
  const Row rows[] = {
      {"the folder itself", temp_ / "file", "mkdir " + (temp_ / "file").string() + ": not a directory"},
      {"a parent", temp_ / "file" / "a", "mkdir " + (temp_ / "file").string() + ": not a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = makeFolders(row.path.string(), 0700);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), row.message);
    EXPECT_EQ(made.error().rootErrno(), ENOTDIR);
  }
}

TEST_F(PosixFileTest, MakeFolderTakesWhatExistsAsItIs) {
  writeFile(temp_ / "file", "x");
  fs::create_directories(temp_ / "open");
  fs::permissions(temp_ / "open", fs::perms::all);
  // Success here says only that the name is taken; the path is still a plain file.
  EXPECT_TRUE(makeFolder((temp_ / "file").string(), 0700).has_value());
  EXPECT_TRUE(makeFolder((temp_ / "open").string(), 0700).has_value());
  EXPECT_EQ(modeOf(temp_ / "open"), 0777u);
  ASSERT_TRUE(makeFolder((temp_ / "new").string(), 0700).has_value());
  EXPECT_EQ(modeOf(temp_ / "new"), 0700u);
  // Unlike makeFolders, makeFolder creates one level, so a missing parent is an error.
  auto missing = makeFolder((temp_ / "missing" / "new").string(), 0700);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "mkdir " + (temp_ / "missing" / "new").string() + ": no such file or directory");
}

TEST_F(PosixFileTest, APrivateFolderIsMadeOrClosedToOthers) {
  ASSERT_TRUE(makePrivateFolder((temp_ / "new").string()).has_value());
  EXPECT_EQ(modeOf(temp_ / "new"), 0700u);
  fs::create_directories(temp_ / "open");
  // Opened to 0777 so that the call has group and other bits to remove; the folder exists already,
  // so the mode given to mkdir has no effect.
  fs::permissions(temp_ / "open", fs::perms::all);
  ASSERT_TRUE(makePrivateFolder((temp_ / "open").string()).has_value());
  EXPECT_EQ(modeOf(temp_ / "open"), 0700u);
}

TEST_F(PosixFileTest, APrivateFolderRefusesWhatIsNotARealFolder) {
  writeFile(temp_ / "file", "x");
  fs::create_directories(temp_ / "elsewhere");
  // The link leads to a real folder of the same user, so it is refused for being a link and not
  // for what it points to.
  fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "link");
  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    const std::string path = (temp_ / name).string();
    auto made = makePrivateFolder(path);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), path + ": not a folder");
    // Wrapping adds the path to the message but keeps the bare reason as the cause.
    ASSERT_NE(made.error().cause(), nullptr);
    EXPECT_EQ(made.error().cause()->message(), "not a folder");
  }
  EXPECT_EQ(readFile(temp_ / "file"), "x");
}

TEST_F(PosixFileTest, APrivateFolderOfAnotherUserIsRefusedAndLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: hands the folder to another user";
  const fs::path folder = temp_ / "theirs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // The umask reduces mkdir's 0777 to 0700, so the mode is set again. With 0777 in place, the last
  // check can tell that the refused folder was not tightened.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // Hands the folder to an id other than the effective user's 0, which only a privileged process
  // may do, hence the skip above.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto checked = checkPrivateFolder(folder.string());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), folder.string() + ": owned by another user");
  EXPECT_TRUE(isPermission(checked.error()));
  EXPECT_EQ(modeOf(folder), 0777u);
}

}  // namespace
}  // namespace common
