/*
 * Runs real commands through collectors built by cmd and compares the whole entry text and the
 * returned status. The first test covers outcomes that count as success for the collector; the
 * second covers the one in which the surrounding context ends first and Collect must fail, though
 * it still writes its entry.
 */
#include "diagnostics/collectors/command_collector.h"

#include <gtest/gtest.h>

#include "diagnostics/collectors/testing_writer.h"

namespace diag::collectors {
namespace {

TEST(CommandCollectorTest, EntryTextForEachOutcome) {
  struct Row {
    const char* name;
    std::string command;
    std::vector<std::string> args;
    std::chrono::nanoseconds timeout;
    std::string want;
  };
  // Zero picks the default limit. The 300 ms row ends by the command's own limit, so Collect still
  // succeeds. The last row shows that the heading is redacted along with the output.
  const Row rows[] = {
      {"success, both streams in order", "sh", {"-c", "echo out; echo err >&2; echo out2"}, std::chrono::seconds(0),
       "> sh -c echo out; echo err >&2; echo out2\n\nout\nerr\nout2\n"},
      {"non-zero exit", "sh", {"-c", "echo partial; exit 3"}, std::chrono::seconds(0),
       "> sh -c echo partial; exit 3\n\npartial\n\nERROR: exit status 3\n"},
      {"missing program", "ipconfig-not-here", {"/all"}, std::chrono::seconds(0),
       "> ipconfig-not-here /all\n\n\nERROR: exec: \"ipconfig-not-here\": executable file not found in $PATH\n"},
      {"killed at its time-out", "sh", {"-c", "echo started; exec sleep 30"}, std::chrono::milliseconds(300),
       "> sh -c echo started; exec sleep 30\n\nstarted\n\nERROR: context deadline exceeded\n"},
      {"output is redacted", "echo", {"password = hunter2"}, std::chrono::seconds(0),
       "> echo password = [REDACTED]\n\npassword = [REDACTED]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingWriter writer;
    auto collector = cmd("c", "linux\\x.txt", row.command, row.args, row.timeout);
    EXPECT_EQ(collector->Name(), "c");
    ASSERT_TRUE(collector->Collect(Context::background(), writer).has_value());
    // The path was given with a backslash, and the entry is looked up with a forward slash.
    EXPECT_EQ(writer.entries().at("linux/x.txt"), row.want);
  }
}

// The overall context cuts a command short even when its own limit is far
// off, and the collector says it was cut short.
TEST(CommandCollectorTest, OverallContextKillsTheWholeProcessGroup) {
  RecordingWriter writer;
  Context overall = Context::withTimeout(Context::background(), std::chrono::milliseconds(200));
  // The background sleep inherits the shell's output, so it would hold that output open for 30 s
  // if it outlived the shell.
  auto collector = cmd("c", "x.txt", "sh", {"-c", "sleep 30 & sleep 30; echo never"}, std::chrono::seconds(20));
  auto status = collector->Collect(overall, writer);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "cut short by the collection's time limit: context deadline exceeded");
  EXPECT_EQ(writer.entries().at("x.txt"),
            "> sh -c sleep 30 & sleep 30; echo never\n\n\nERROR: context deadline exceeded\n");
}

}  // namespace
}  // namespace diag::collectors
