/*
 * Checks how the data folder and the user name follow from environment variables, by setting them
 * and calling the lookups, which read them anew each time.
 */
#include "diagnostics/bundle/locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_support/env_scope.h"

namespace diag::bundle {
namespace {

TEST(LocationsTest, DataFolderFollowsProgramData) {
  struct Row {
    const char* name;
    // No value means the variable is unset, which differs from set but empty: the first falls back
    // to /var/lib, the second is an error.
    std::optional<std::string> programData;
    // No value means that an error is expected.
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"set", "/srv/pd", "/srv/pd/Korvane/Vantri/logs"},
      {"unset", std::nullopt, "/var/lib/Korvane/Vantri/logs"},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::EnvScope programData("PROGRAMDATA", row.programData);
    auto got = dataSubfolder("logs");
    if (row.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "PROGRAMDATA not set");
    }
  }
}

TEST(LocationsTest, UserNamePrefersUSERNAME) {
  setenv("USERNAME", "alice", 1);
  setenv("USER", "bob", 1);
  EXPECT_EQ(userName(), "alice");
  // An empty USERNAME must count as missing, so USER takes over.
  setenv("USERNAME", "", 1);
  EXPECT_EQ(userName(), "bob");
  unsetenv("USERNAME");
  unsetenv("USER");
  EXPECT_EQ(userName(), "");
}

}  // namespace
}  // namespace diag::bundle
