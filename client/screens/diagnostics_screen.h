// Route "/diagnostics": runs `vantri-diagnostics collect --verbose
// --output=<dir>` as soon as it is made (through pkexec, as root, when it
// is the installed tool, so that the bundle holds the service's files), streams the tool's progress lines
// into a colour-coded console that keeps to the newest line unless the user
// scrolled up by more than 80 px, and shows the result panel when the tool
// ends. Each screen is one run. Leaving the screen leaves the tool running:
// its later lines and its result are dropped, its exit code is still logged.
// The console keeps the last 10,000 lines. UI thread only.
#pragma once

#include <QLabel>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/services/diagnostics/diagnostics_platform.h"
#include "client/services/diagnostics/diagnostics_rules.h"

class QVBoxLayout;

namespace app {

class Spinner;

inline constexpr char kDiagnosticsConsoleName[] = "Diagnostics output";
inline constexpr int kFollowLatestDistance = 80;
inline constexpr std::size_t kConsoleLineLimit = 10'000;

struct DiagnosticsScreenOptions {
  // The tool; empty means vantri-diagnostics beside the running program.
  QString program = {};
  // What runs the tool as root (pkexec); empty: as diagnosticsElevator
  // decides for the tool.
  QString elevator = {};
  // The tool's environment, which also names the output folder.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  std::function<void(const QString& bundlePath)> reveal = revealInFileManager;
};

class DiagnosticsScreen final : public QWidget {
 public:
  // `navigator` shows the screen and outlives it.
  explicit DiagnosticsScreen(Navigator& navigator, DiagnosticsScreenOptions options = {}, QWidget* parent = nullptr);

  bool finished() const { return finished_; }
  bool success() const { return outcome_.success; }
  bool followLatest() const { return follow_latest_; }
  const DiagnosticsOutcome& outcome() const { return outcome_; }
  // Every progress line received while the screen was shown.
  std::size_t linesReceived() const { return received_; }
  QTextEdit* console() const { return console_; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void runDiagnostics();
  // False once the screen has left the navigator.
  bool shown() const;
  void appendLines(std::vector<QString> lines);
  void flushLines();
  void scheduleScrollToBottom();
  void handleScroll();
  void finish(DiagnosticsOutcome outcome);
  void buildResultPanel();
  void limitResultPanel();
  bool bundleCreated() const;
  void colorResultIcon();
  void revealBundleInExplorer();
  void close();
  void applyTheme();

  Navigator& navigator_;
  DiagnosticsScreenOptions options_;
  QTextEdit* console_;
  class LineColors* colors_;
  QLabel* dropped_;
  Spinner* spinner_;
  QVBoxLayout* column_;
  QLabel* result_icon_ = nullptr;
  QScrollArea* result_details_ = nullptr;

  // Lines received and not yet in the console, at most the console's limit.
  std::deque<QString> pending_;
  QTimer flush_timer_;
  std::size_t received_ = 0;
  bool console_has_lines_ = false;
  bool scroll_scheduled_ = false;
  bool flushing_ = false;
  bool follow_latest_ = true;
  bool finished_ = false;
  DiagnosticsOutcome outcome_;
};

}  // namespace app
