/*
 * Drives detectNebulaVersionAt through a table of small shell scripts and paths in a temporary
 * directory, one row per outcome, then checks that the missing file and the timeout were logged as
 * errors.
 */
#include "service/core/nebula_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

using namespace std::chrono_literals;

TEST(NebulaVersionTest, EveryOutcomeHasItsText) {
  testing::LogScope logs;
  testing::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = dir.path() + "/" + name;
    // The temporary stream closes at the end of this statement, before the script is run; a file
    // still open for writing can fail to start.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  struct Row {
    const char* name;
    common::Result<std::string> location;
    const char* want;
  };
  const Row rows[] = {
      {"version line with newline", script("ok", "echo 'Version: 1.6.1'"), "Version: 1.6.1"},
      {"both streams, trimmed", script("both", "printf '  Version: 1.6.1\\n' ; echo 'build x' >&2"),
       "Version: 1.6.1\nbuild x"},
      {"non-zero exit", script("fails", "echo nope; exit 3"), "nebula executable not able to run"},
      {"not executable", dir.path() + "/plain", "nebula executable not able to run"},
      {"missing", dir.path() + "/absent", "nebula executable not found"},
      {"location unknown", common::fail("could not determine executable directory"),
       "nebula executable location unknown"},
      {"too slow", script("slow", "exec sleep 5"), "nebula --version timed out"},
  };
  // Written without execute permission, so stat succeeds and the run itself fails. It must exist
  // before the loop, or this row would report "not found".
  std::ofstream(dir.path() + "/plain") << "not a program\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One second is well below the five the slow script sleeps.
    EXPECT_EQ(detectNebulaVersionAt(row.location, 1s), row.want);
  }
  EXPECT_TRUE(logs.capture().contains("ERROR nebula executable not found at " + dir.path() + "/absent"));
  EXPECT_TRUE(logs.capture().contains("ERROR nebula --version timed out after 1s"));
}

}  // namespace
}  // namespace wardend::core
