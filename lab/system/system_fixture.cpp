/*
 * Boots a Debian container from a cached root, runs the service in it for one test, then stops it
 * and searches its logs. A test boots first and starts the service second, which also connects the
 * client that teardown drops again. Failed assertions return only from the method they stand in,
 * so callers check for a skip or fatal failure before going on.
 */
#include "lab/system/system_fixture.h"

#include <unistd.h>

#include <iostream>
#include <sstream>

namespace lab {
namespace {

// The cached root file system; empty with `skip` set when not root, or with
// `error` set when it cannot be built.
std::string rootFileSystem(bool& skip, std::string& error) {
  const auto start = Clock::now();
  const RootFileSystem built = buildRootFileSystem(HX_ROOTFS_SCRIPT, HX_SYSTEM_PROGRAMS);
  // Both are set before the early return, so an empty path reaches the caller with its reason.
  skip = built.skipped;
  error = built.error;
  if (built.path.empty()) return "";
  std::cout << "system: root file system " << built.path << " ready in "
            << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
  return built.path;
}

}  // namespace

// The secret ends up as the last non-empty line outside the dashed PEM markers.
void expectNoLabKey(const LabWorld& world, const std::string& logs) {
  if (world.labDir().empty()) return;
  std::istringstream lines(readFile(world.labDir() + "/pki/lab-client.key"));
  std::string secret;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find("-----") == std::string::npos) secret = line;
  }
  // An empty text would be found at position 0 of any log, so stop before searching.
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(logs.find(secret), std::string::npos);
}

void SystemTest::bootDebian(const std::string& networkNamespace,
                            std::vector<std::pair<std::string, std::string>> binds) {
  bool skip = false;
  std::string error;
  const std::string root = rootFileSystem(skip, error);
  if (skip) GTEST_SKIP() << "needs root: builds a root file system and boots it";
  ASSERT_FALSE(root.empty()) << error;
  const auto start = Clock::now();
  binds.emplace_back(HX_BIN_DIR, kInstallDir);
  ASSERT_EQ(debian_.boot({.root = root,
                          .machine_name = "hx-system-" + std::to_string(getpid()),
                          .network_namespace = networkNamespace,
                          .read_only_binds = binds}),
            "");
  std::cout << "system: booted in " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
}

void SystemTest::TearDown() {
  client_.reset();
  // gtest calls this even after SetUp skipped or failed, when there may be no container to read or
  // power off.
  if (debian_.leader() <= 0) return;
  (void)in("systemctl stop wardend", 60s);
  (void)in("journalctl --sync");
  // LeakSanitizer reports as the process exits, so the journal is read only after the stop and the
  // sync.
  const std::string journal = wardendJournal();
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const auto at = journal.find(report);
    EXPECT_EQ(at, std::string::npos) << journal.substr(at == std::string::npos ? 0 : at, 3000);
  }
  checkLogs(journal + wardendLog());
  if (HasFailure()) std::cout << "wardend's journal:\n" << journal;
  const auto start = Clock::now();
  debian_.powerOff();
  std::cout << "system: powered off in " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
}

std::string SystemTest::output(const std::string& command) {
  const auto result = in(command);
  // A fatal assertion cannot be used in a function that returns a value, so a failed command still
  // hands back what it printed.
  EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
  return result.out;
}

void SystemTest::startWardend(const std::string& settled) {
  ASSERT_EQ(startWardendUnit(debian_, HX_PACKAGING_DIR, settled), "");
  std::string error;
  client_ = dialWardend(debian_, error);
  ASSERT_NE(client_, nullptr) << error;
}

Session SystemTest::sessionById(const std::string& id) const {
  for (const auto& session : sessions()) {
    if (session.id == id) return session;
  }
  // An unknown id gives a session with empty fields.
  return {};
}

std::string SystemTest::logIn(const std::string& user, bool atTheSeat) {
  const std::string id = lab::logIn(debian_, user, atTheSeat);
  EXPECT_NE(id, "") << user << " got no login session";
  return id;
}

}  // namespace lab
