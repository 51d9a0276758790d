/*
 * Runs a table of program arguments and task names through startedAtLogin and clientArguments
 * chained together, so one row checks both the flag decision and the resulting list.
 */
#include "host/client_arguments.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ClientArgumentsTest, ProgramNameDroppedAndLoginFlagFirst) {
  struct Row {
    const char* name;
    std::vector<std::string> program;
    const char* task;
    std::vector<std::string> want;
  };
  // A null, an empty and an unrelated task name must all leave the flag out.
  const std::vector<Row> rows = {
      {"no arguments", {"tessaro_ui"}, nullptr, {}},
      {"arguments pass unchanged", {"tessaro_ui", "--logfile=/tmp/a b", "x"}, nullptr, {"--logfile=/tmp/a b", "x"}},
      {"started at login", {"tessaro_ui", "x"}, "VantriUIAutoStart", {"--started-at-login", "x"}},
      {"another task", {"tessaro_ui"}, "SomethingElse", {}},
      {"empty task", {"tessaro_ui"}, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clientArguments(row.program, startedAtLogin(row.task)), row.want);
  }
}

}  // namespace
}  // namespace host
