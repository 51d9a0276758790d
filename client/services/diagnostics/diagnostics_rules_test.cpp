/*
 * Checks the rules that colour, split and judge the diagnostics tool's output, first as plain
 * function calls and then through a real child process. For the latter a `StandIn` is scripted
 * with what to print and how to end, `runToEnd` starts it through `DiagnosticsRun` and turns the
 * event loop until the outcome arrives, and the test compares lines, outcome and log. The script
 * has to be complete before `runToEnd`, because the child reads its steps once, at its start. Most
 * tests are tables whose row name is put into the failure message.
 */
#include "client/services/diagnostics/diagnostics_rules.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <optional>
#include <string>
#include <vector>

#include "client/services/diagnostics/diagnostics_run.h"
#include "client/services/diagnostics/diagnostics_test_support.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::LogCapture;
using testing::StandIn;
using namespace console_color;

// The order of the checks decides the colour: "WARN then FAIL" is red although the warning comes
// first in the text, and "x done warn" is amber. "done" counts only in lower case with a blank on
// both sides, so "undone", "all done" at the end and "done" at the start keep the grey of a plain
// line.
TEST(ColorForLineTest, FirstMatchWinsUpperCaseForTheFirstTwoAndTheLineAsItIsForDone) {
  struct Row {
    const char* name;
    QString line;
    std::uint32_t dark;
    std::uint32_t light;
  };
  // The dotless i row holds the search to real upper-casing: U+0131 becomes a plain "I", so the
  // text turns into "FAIL" and is red. A comparison that merely ignores case would not find it.
  const std::vector<Row> rows = {
      {"a finished collector", "[09:15:02.517] done   network-state (1.234s)", kLightGreenAccent, kGreen800},
      {"a failed collector", "[09:15:02.517] FAIL   ping (2ms) - exit status 1", kRedAccent, kRed700},
      {"collectors in parallel", "[09:15:02.517] running 11 collectors in parallel", kGrey200, kGrey900},
      {"a started collector", "[09:15:02.517] start  logs", kGrey200, kGrey900},
      {"encrypting", "[09:15:03.001] encrypted in 12ms", kGrey200, kGrey900},
      {"fail in lower case", "probe failed", kRedAccent, kRed700},
      {"error in mixed case", "an Error here", kRedAccent, kRed700},
      {"error in upper case", "ERROR: disk", kRedAccent, kRed700},
      {"warning in lower case", "warning: slow", kAmberAccent, kOrange800},
      {"warning in mixed case", "a WaRnInG", kAmberAccent, kOrange800},
      {"the no-encrypt warning line", "WARNING: --no-encrypt set; bundle will be written as an UNENCRYPTED .zip.",
       kAmberAccent, kOrange800},
      {"fail wins over warn", "WARN then FAIL", kRedAccent, kRed700},
      {"warn wins over done", "x done warn", kAmberAccent, kOrange800},
      {"Done with a capital D", "[09:15:02.517] Done   logs (3ms)", kGrey200, kGrey900},
      {"done at the end, no blank after", "[09:15:02.517] all done", kGrey200, kGrey900},
      {"done at the start, no blank before", "done   logs", kGrey200, kGrey900},
      {"done inside a word", "x undone y", kGrey200, kGrey900},
      {"DONE in capitals", "x DONE y", kGrey200, kGrey900},
      {"a dotless i upper-cases to I", QString::fromUtf8("fa\u0131l"), kRedAccent, kRed700},
      {"an empty line", "", kGrey200, kGrey900},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(colorForLine(row.line, true), row.dark);
    EXPECT_EQ(colorForLine(row.line, false), row.light);
  }
}

// A line end may be a newline, a carriage return or the two together, and the pair counts once
// even when its halves come in different chunks.
TEST(LineSplitterTest, SplitsAtEveryLineEndAlsoAcrossChunks) {
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // In "a\n\n\r\n\rb\n" the ends after "a" are newline, newline, CRLF and a lone carriage return,
  // so three empty lines lie between "a" and "b". In the split CRLF row "a" is ended by the
  // carriage return, and the newline that opens the next chunk must not add an empty line.
  const std::vector<Row> rows = {
      {"newline", {"a\nb\n"}, {"a", "b"}},
      {"carriage return and newline", {"a\r\nb\r\n"}, {"a", "b"}},
      {"a lone carriage return", {"a\rb\r"}, {"a", "b"}},
      {"CRLF split between chunks", {"a\r", "\nb\n"}, {"a", "b"}},
      {"empty lines stay", {"a\n\n\r\n\rb\n"}, {"a", "", "", "", "b"}},
      {"a line over several chunks", {"ab", "c", "d\n"}, {"abcd"}},
      {"an unfinished last line", {"a\nlast"}, {"a", "last"}},
      {"nothing", {""}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The splitter carries an unfinished line and a pending carriage return from chunk to chunk,
    // so each row needs a new one.
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& chunk : row.chunks) {
      for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
    }
    // `finish` gives the rest that had no line end, and nothing when the input was empty or ended
    // with a line end; otherwise those rows would show an extra empty line.
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, row.lines);
  }
}

// The limit counts bytes of kept text, and the ellipsis comes on top. With a limit of 7, "abcd"
// and one "é" fill six bytes, the next "é" would need eight, so the cut falls at six and three
// bytes of ellipsis follow. The rest up to the newline is dropped and does not turn into a line of
// its own.
TEST(LineSplitterTest, AnOverlongLineKeepsItsStartWholeCharactersAndAnEllipsis) {
  LineSplitter splitter(7);
  // "é" is two bytes; the seventh byte would cut the second one in half.
  auto lines = splitter.feed("abcd\xc3\xa9\xc3\xa9\xc3\xa9xyz\nnext\n");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "abcd\xc3\xa9\xe2\x80\xa6");
  EXPECT_EQ(lines[1], "next");
  // An endless line costs no more than the limit.
  LineSplitter endless(16);
  // Reaching the limit does not end a line: about four million bytes go in without one line coming
  // out, and only `finish` hands over the 16 kept bytes with the ellipsis.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(endless.feed(std::string(4096, 'x')).empty());
  EXPECT_EQ(endless.finish(), std::string(16, 'x') + "\xe2\x80\xa6");
}

// A cut output is refused even with exit code 0. The kept text is exactly 16 bytes long, which is
// the number the message names.
TEST(EvaluateDiagnosticsExitTest, OutputBeyondTheLimitIsAParseFailure) {
  const auto outcome = evaluateDiagnosticsExit({.output = "{\"success\": true", .outputCut = true, .exitCode = 0});
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.errorText, "Failed to parse diagnostics output: the output is longer than 16 bytes");
}

// `outcome` stays empty until the run reports its end, so a run that never reported can be told
// from one that failed.
struct RunResult {
  std::vector<std::string> lines;
  std::optional<DiagnosticsOutcome> outcome;
};

// Runs `program` (the stand-in by default) to its end through a
// DiagnosticsRun, as the screen does.
RunResult runToEnd(const StandIn& standIn, const QString& program = StandIn::program(), bool elevated = false) {
  // The application object has to exist before the run is made, since the run takes it as its
  // parent and gets its signals through the event loop.
  test_support::coreApp();
  RunResult result;
  DiagnosticsRun::start(
      program, {"collect", "--verbose", "--output=" + standIn.temporary()}, standIn.environment(),
      [&result](std::vector<QString> lines) {
        for (const QString& line : lines) result.lines.push_back(line.toStdString());
      },
      [&result](DiagnosticsOutcome outcome) { result.outcome = std::move(outcome); }, elevated);
  // A run that never reports gives up after 30 seconds with an empty `outcome`, so the caller's
  // assertion fails instead of the test hanging.
  QDeadlineTimer deadline(30'000);
  while (!result.outcome && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // The run deletes itself once control is back in the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

// Success takes both the JSON value true and exit code 0: the text "true", the number 1 or exit
// code 1 each make it a failure, though a bundle path that was read is still kept. The text naming
// the exit code appears only for a non-zero exit with blank output, so the JSON text with exit 4
// has no error text at all.
TEST(DiagnosticsRunTest, TheResultRulesAgainstTheToolsOutputAndExitCode) {
  // `error` is the exact text; an unreadable output gives the parse failure's
  // prefix and the parser's own words after it.
  struct Row {
    const char* name;
    std::optional<std::string> output;
    int exit;
    bool success;
    std::optional<std::string> bundlePath;
    std::vector<std::string> warnings;
    // Without a value the outcome must carry no error text, which is also expected of several
    // failures.
    std::optional<std::string> error;
    bool unreadable = false;
  };
  // List entries in "warnings" that are not texts are kept as their JSON form, so 3 becomes "3"
  // and null becomes "null". A "warnings" of another type is ignored, while a "bundlePath" that is
  // a number spoils the whole result.
  const std::vector<Row> rows = {
      {"success true, a path, exit 0", R"({"success": true, "bundlePath": "/b/VT.vtdiag"})", 0, true, "/b/VT.vtdiag",
       {}, std::nullopt},
      {"success as the text true", R"({"success": "true", "bundlePath": "/b/VT.vtdiag"})", 0, false, "/b/VT.vtdiag",
       {}, std::nullopt},
      {"success as the number 1", R"({"success": 1})", 0, false, std::nullopt, {}, std::nullopt},
      {"success missing", R"({"bundlePath": "/b/VT.vtdiag"})", 0, false, "/b/VT.vtdiag", {}, std::nullopt},
      {"bundlePath null", R"({"success": true, "bundlePath": null})", 0, true, std::nullopt, {}, std::nullopt},
      {"bundlePath missing", R"({"success": true})", 0, true, std::nullopt, {}, std::nullopt},
      {"bundlePath a number", R"({"success": true, "bundlePath": 7})", 0, false, std::nullopt, {},
       "Failed to parse diagnostics output: \"bundlePath\" is a number, not a string"},
      {"warnings a list of texts and others", R"({"success": true, "warnings": ["ping: timed out", 3, null]})", 0,
       true, std::nullopt, {"ping: timed out", "3", "null"}, std::nullopt},
      {"warnings not a list", R"({"success": true, "warnings": {"a": 1}})", 0, true, std::nullopt, {}, std::nullopt},
      {"error empty", R"({"success": false, "error": ""})", 1, false, std::nullopt, {}, std::nullopt},
      {"error not empty", R"({"success": false, "error": "create zip: denied"})", 1, false, std::nullopt, {},
       "create zip: denied"},
      {"error not a text", R"({"success": false, "error": 5})", 1, false, std::nullopt, {}, std::nullopt},
      {"success with a non-zero exit", R"({"success": true, "bundlePath": "/b/x", "error": "late"})", 1, false,
       "/b/x", {}, "late"},
      {"the tool's indented output", "{\n  \"success\": true,\n  \"bundlePath\": \"/b/y\"\n}\n", 0, true, "/b/y", {},
       std::nullopt},
      {"empty output, exit 0", std::nullopt, 0, false, std::nullopt, {}, std::nullopt},
      {"empty output, exit 3", std::nullopt, 3, false, std::nullopt, {}, "vantri-diagnostics exited with code 3"},
      {"white space only, exit 2", " \n\t\r\n", 2, false, std::nullopt, {}, "vantri-diagnostics exited with code 2"},
      {"a JSON list", "[1, 2]", 0, false, std::nullopt, {}, std::nullopt},
      {"a JSON text, exit 4", "\"true\"", 4, false, std::nullopt, {}, std::nullopt},
      {"not JSON", "collected", 0, false, std::nullopt, {}, std::nullopt, true},
      {"invalid UTF-8 in a text", "{\"success\": true, \"bundlePath\": \"/b/\xff\"}", 0, false, std::nullopt, {},
       std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandIn standIn;
    if (row.output) standIn.out(*row.output);
    standIn.exitWith(row.exit);
    const RunResult result = runToEnd(standIn);
    // The next line dereferences the optional, so the test must stop here when the run timed out.
    ASSERT_TRUE(result.outcome.has_value());
    const DiagnosticsOutcome& outcome = *result.outcome;
    EXPECT_EQ(outcome.success, row.success);
    EXPECT_EQ(outcome.bundlePath, row.bundlePath);
    EXPECT_EQ(outcome.warnings, row.warnings);
    if (row.unreadable) {
      ASSERT_TRUE(outcome.errorText.has_value());
      EXPECT_TRUE(outcome.errorText->starts_with("Failed to parse diagnostics output: [json.exception.parse_error"))
          << *outcome.errorText;
      EXPECT_TRUE(outcome.parseError.has_value());
    } else {
      EXPECT_EQ(outcome.errorText, row.error);
    }
  }
}

// Through pkexec, its own exit codes with nothing printed are its refusals;
// the tool's own answers and other runs keep their texts.
TEST(DiagnosticsRunTest, PkexecRefusalsAreToldAsSuch) {
  struct Row {
    const char* name;
    bool elevated;
    std::optional<std::string> output;
    int exit;
    std::string error;
  };
  // Code 127 appears twice to show that `elevated` decides: with it the text is the refusal,
  // without it the plain exit code text. Code 2 keeps the plain text even when elevated.
  const Row rows[] = {
      {"refused", true, std::nullopt, 127, kElevationRefusedText},
      {"dismissed", true, std::nullopt, 126, kElevationDismissedText},
      {"the tool's own failure", true, R"({"success": false, "error": "output folder /x belongs to another user"})", 1,
       "output folder /x belongs to another user"},
      {"the tool's option error", true, std::nullopt, 2, "vantri-diagnostics exited with code 2"},
      {"not through pkexec", false, std::nullopt, 127, "vantri-diagnostics exited with code 127"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandIn standIn;
    // Each row prints this on the error stream, which shows that "nothing printed" is judged by
    // the output stream alone. The text still reaches the caller as a progress line.
    standIn.err("Error executing command as another user: Not authorized\n");
    if (row.output) standIn.out(*row.output);
    standIn.exitWith(row.exit);
    const RunResult result = runToEnd(standIn, StandIn::program(), row.elevated);
    ASSERT_TRUE(result.outcome.has_value());
    EXPECT_FALSE(result.outcome->success);
    EXPECT_EQ(result.outcome->errorText, row.error);
    EXPECT_EQ(result.lines, std::vector<std::string>{"Error executing command as another user: Not authorized"});
  }
  StandIn standIn;
  const QString missing = QString::fromStdString(standIn.file("pkexec"));
  const RunResult unstartable = runToEnd(standIn, missing, true);
  ASSERT_TRUE(unstartable.outcome.has_value());
  ASSERT_TRUE(unstartable.outcome->errorText.has_value());
  EXPECT_TRUE(unstartable.outcome->errorText->starts_with("Failed to start vantri-diagnostics: " +
                                                           missing.toStdString() + ": "))
      << *unstartable.outcome->errorText;
}

TEST(DiagnosticsRunTest, ProgressLinesArriveAsLinesAndTheExitCodeIsLogged) {
  LogCapture log;
  StandIn standIn;
  // The two `err` calls become two separate writes, with both kinds of line end. The last text has
  // no line end and arrives only because the run empties its splitter when the tool ends.
  standIn.err("[09:15:02.517] running 2 collectors in parallel\r\n[09:15:02.518] start  logs\n")
      .err("[09:15:02.600] done   logs (82ms)\nno line end")
      .out(R"({"success": true, "bundlePath": "/b/z"})")
      .exitWith(0);
  const RunResult result = runToEnd(standIn);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"[09:15:02.517] running 2 collectors in parallel",
                                                    "[09:15:02.518] start  logs", "[09:15:02.600] done   logs (82ms)",
                                                    "no line end"}));
  EXPECT_TRUE(log.contains("Diagnostics: exited with code 0"));
}

TEST(DiagnosticsRunTest, TheToolFailingItselfGivesTheFailureTexts) {
  struct Row {
    const char* name;
    std::function<void(StandIn&)> script;
    std::function<QString(const StandIn&)> program;
    std::string errorStart;
    std::string logged;
  };
  const QString notExecutable = QDir::temp().filePath("hx-not-executable-stand-in");
  // `QFile::copy` does not overwrite, so a copy left by a test that stopped early has to go first.
  // The copy takes over the execute permission, which is then removed to make the start fail.
  QFile::remove(notExecutable);
  QFile::copy(StandIn::program(), notExecutable);
  QFile(notExecutable).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // SIGABRT is signal 6, hence the code -6, and "collecting" went to the error stream, so the
  // output counts as empty. Of the 5,000,000 bytes the run keeps 4,194,304 and reads away the
  // other 805,696, which lets the tool finish with code 0.
  const std::vector<Row> rows = {
      {"a program that is not there", [](StandIn&) {},
       [](const StandIn& s) { return QString::fromStdString(s.file("missing")); },
       "Failed to start vantri-diagnostics: ", "ERROR: Diagnostics: failed to start: "},
      {"a program that may not be run", [](StandIn&) {}, [&](const StandIn&) { return notExecutable; },
       "Failed to start vantri-diagnostics: ", "ERROR: Diagnostics: failed to start: "},
      {"a crash, nothing printed", [](StandIn& s) { s.err("collecting\n").step("abort"); },
       [](const StandIn&) { return StandIn::program(); }, "vantri-diagnostics exited with code -6",
       "Diagnostics: exited with code -6"},
      {"megabytes of output", [](StandIn& s) { s.step("stdout_fill", "5000000").exitWith(0); },
       [](const StandIn&) { return StandIn::program(); },
       "Failed to parse diagnostics output: the output is longer than 4194304 bytes",
       "Diagnostics: exited with code 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    StandIn standIn;
    row.script(standIn);
    const RunResult result = runToEnd(standIn, row.program(standIn));
    ASSERT_TRUE(result.outcome.has_value());
    EXPECT_FALSE(result.outcome->success);
    ASSERT_TRUE(result.outcome->errorText.has_value());
    // Only the beginning is compared, since the system's own reason follows when a start fails.
    EXPECT_TRUE(result.outcome->errorText->starts_with(row.errorStart)) << *result.outcome->errorText;
    EXPECT_TRUE(log.contains(row.logged)) << row.logged;
  }
  QFile::remove(notExecutable);
}

TEST(DiagnosticsRunTest, AFloodOfLinesAndAnEndlessLineAllArriveInBoundedPieces) {
  StandIn standIn;
  // The 20,000 flood lines come at once, then three million "x" that end only with the newline
  // opening the next text, then the broken line: 20,002 lines in all.
  standIn.step("flood", "20000 0").step("stderr_fill", "3000000").err("\n\xff\xfe broken\n").exitWith(0);
  const RunResult result = runToEnd(standIn);
  ASSERT_TRUE(result.outcome.has_value());
  ASSERT_EQ(result.lines.size(), 20'002U);
  EXPECT_EQ(result.lines[19'999], "[09:15:02.999] FAIL   collector-19999 (12ms) - timed out");
  EXPECT_EQ(result.lines[20'000], std::string(4096, 'x') + "\u2026");
  // The two bytes that are not UTF-8 become one replacement character each, and the rest of the
  // line survives.
  EXPECT_EQ(result.lines[20'001], "\ufffd\ufffd broken");
}

}  // namespace
}  // namespace app
