/*
 * Pins the exact text of the summaries, the tool's JSON result, the durations and the progress
 * lines. Most tests render one shared sample, or a copy with fields cleared, and compare whole
 * strings, so a change in key order, spacing or wording shows up here. Nothing touches the disk;
 * progress goes to a string stream.
 */
#include "diagnostics/diagnostics/summary.h"

#include <gtest/gtest.h>

#include <sstream>

#include "diagnostics/collectors/duration.h"
#include "diagnostics/diagnostics/progress.h"

namespace diag {
namespace {

// The host name and commit contain <, > and & so that the JSON test covers escaping while the text
// test shows them unchanged. One collector succeeds and one fails, which covers both forms of a
// status line.
Summary sample() {
  Summary s;
  s.BundleCreatedUTC = "2025-03-04T09:15:02Z";
  s.Hostname = "host<1>";
  s.Username = "alice";
  s.OS = "linux";
  s.Architecture = "amd64";
  s.Build = {"0.1.0", "42", "abc&def"};
  s.OutputWarnings = {"heartbeats: open /x: no such file or directory"};
  s.CollectorResults = {{"app-logs", true, "3ms", ""},
                        {"heartbeats", false, "1ms", "open /x: no such file or directory"}};
  s.TotalDuration = "1.234s";
  return s;
}

// Key order is part of the expected text. The successful collector has no "error" key, and the
// text ends at the closing brace without a line end.
TEST(SummaryTest, JsonKeysOrderAndEscaping) {
  EXPECT_EQ(summaryJSON(sample()),
            "{\n"
            "  \"bundleCreatedUtc\": \"2025-03-04T09:15:02Z\",\n"
            "  \"hostname\": \"host\\u003c1\\u003e\",\n"
            "  \"username\": \"alice\",\n"
            "  \"os\": \"linux\",\n"
            "  \"architecture\": \"amd64\",\n"
            "  \"build\": {\n"
            "    \"version\": \"0.1.0\",\n"
            "    \"buildNumber\": \"42\",\n"
            "    \"gitCommit\": \"abc\\u0026def\"\n"
            "  },\n"
            "  \"outputWarnings\": [\n"
            "    \"heartbeats: open /x: no such file or directory\"\n"
            "  ],\n"
            "  \"collectorResults\": [\n"
            "    {\n"
            "      \"name\": \"app-logs\",\n"
            "      \"success\": true,\n"
            "      \"duration\": \"3ms\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"heartbeats\",\n"
            "      \"success\": false,\n"
            "      \"duration\": \"1ms\",\n"
            "      \"error\": \"open /x: no such file or directory\"\n"
            "    }\n"
            "  ],\n"
            "  \"totalDuration\": \"1.234s\"\n"
            "}");
}

// Searches for the bare words, so this works only as long as no value in the sample contains them.
TEST(SummaryTest, EmptyOptionalFieldsAreLeftOut) {
  Summary s = sample();
  s.Hostname.clear();
  s.Username.clear();
  s.OutputWarnings.clear();
  const std::string json = summaryJSON(s);
  EXPECT_EQ(json.find("hostname"), std::string::npos);
  EXPECT_EQ(json.find("username"), std::string::npos);
  EXPECT_EQ(json.find("outputWarnings"), std::string::npos);
}

TEST(SummaryTest, TextSummaryMarksFailures) {
  EXPECT_EQ(renderTextSummary(sample()),
            "Vantri Diagnostic Bundle\n"
            "Created UTC: 2025-03-04T09:15:02Z\n"
            "Host: host<1>\n"
            "User: alice\n"
            "OS/Arch: linux/amd64\n"
            "Version: 0.1.0 Build: 42 Commit: abc&def\n"
            "Total collection duration: 1.234s\n"
            "\n"
            "Collectors:\n"
            "- app-logs: OK (3ms)\n"
            "- heartbeats: FAILED (1ms) - open /x: no such file or directory\n"
            "\n"
            "Warnings:\n"
            "- heartbeats: open /x: no such file or directory\n");
  // Without warnings the text ends after the last collector, with neither the heading nor the
  // blank line before it.
  Summary clean = sample();
  clean.OutputWarnings.clear();
  EXPECT_TRUE(renderTextSummary(clean).ends_with("Collectors:\n- app-logs: OK (3ms)\n- heartbeats: FAILED (1ms) - "
                                                 "open /x: no such file or directory\n"));
}

// "success" is written even when false; the other keys appear only when they have content.
TEST(SummaryTest, JsonResultLeavesOutEmptyFields) {
  EXPECT_EQ(jsonResultText({false, "", {}, "create output directory: x"}),
            "{\n  \"success\": false,\n  \"error\": \"create output directory: x\"\n}\n");
  EXPECT_EQ(jsonResultText({true, "/o/VT_Acc_a_b.zip", {"x: <y>"}, ""}),
            "{\n  \"success\": true,\n  \"bundlePath\": \"/o/VT_Acc_a_b.zip\",\n  \"warnings\": [\n"
            "    \"x: \\u003cy\\u003e\"\n  ]\n}\n");
}

TEST(DurationTextTest, RoundedToTheMillisecond) {
  using namespace std::chrono;
  struct Row {
    nanoseconds d;
    const char* want;
  };
  // Halves round up: 400 µs gives 0s but 500 µs gives 1ms, and 1,234,499 µs is 1234.499 ms, so
  // 1.234s. Trailing zeros of a fraction go, as in 2m3.5s, while a zero minute between hours and
  // seconds stays, as in 1h0m2s.
  const Row rows[] = {
      {nanoseconds(0), "0s"},           {microseconds(400), "0s"},       {microseconds(500), "1ms"},
      {microseconds(250'400), "250ms"}, {microseconds(1'234'499), "1.234s"}, {milliseconds(123'500), "2m3.5s"},
      {seconds(3602), "1h0m2s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(collectors::durationText(row.d), row.want);
  }
}

TEST(ProgressTest, LinesHaveTheClockAndTheFixedWords) {
  std::ostringstream out;
  StderrProgress progress(out);
  progress.Start("app-logs");
  progress.Done("app-logs", std::chrono::milliseconds(12), std::nullopt);
  progress.Done("heartbeats", std::chrono::milliseconds(3), common::Error("missing"));
  progress.Logf("running %d collectors in parallel", 23);
  std::istringstream lines(out.str());
  std::string line;
  // Each fixed word is padded to seven characters, so the collector names line up.
  const char* wants[] = {"start  app-logs", "done   app-logs (12ms)", "FAIL   heartbeats (3ms) - missing",
                         "running 23 collectors in parallel"};
  for (const char* want : wants) {
    ASSERT_TRUE(std::getline(lines, line));
    // The clock changes from run to run, so only its length is checked: one bracket, 12 characters
    // of time and "] " make 15, and the closing bracket is at index 13.
    ASSERT_EQ(line.size(), 15 + std::string(want).size()) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(13), std::string("] ") + want);
  }
  // 1741079702 s is 33302 s past midnight UTC, which is 9 h, 15 min and 2 s; the remaining 517 ms
  // become the fraction.
  EXPECT_EQ(progressClock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1741079702517))),
            "09:15:02.517");
}

}  // namespace
}  // namespace diag
