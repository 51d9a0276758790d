// One run of the diagnostics tool: started at once, its error stream cut
// into progress lines as they arrive, its output stream collected (at most
// 4 MiB), and the outcome judged once it has ended. The run outlives
// whoever started it and deletes itself after the tool has ended; it reads
// both streams to their end, so the tool never blocks on a full pipe. The
// exit code (a signal as its negative) is logged. UI thread only.
#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "client/services/diagnostics/diagnostics_rules.h"

namespace app {

inline constexpr qsizetype kDiagnosticsOutputLimit = 4 * 1024 * 1024;

class DiagnosticsRun final : public QObject {
 public:
  // Decoded as UTF-8, a bad byte becoming U+FFFD.
  using Lines = std::function<void(std::vector<QString>)>;
  // Once: when the tool ended or could not be started.
  using Done = std::function<void(DiagnosticsOutcome)>;

  // Starts the tool. The run belongs to the application object. With
  // `elevated`, `program` is pkexec, which runs the tool (the first
  // argument) as root, and its own refusals are told as such.
  static DiagnosticsRun* start(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment, Lines lines, Done done, bool elevated = false);

 private:
  DiagnosticsRun(Lines lines, Done done, bool elevated);
  void readErrors();
  void deliver(const std::vector<std::string>& lines);
  void readOutput();
  void failedToStart();
  void ended(int code, QProcess::ExitStatus status);

  QProcess process_;
  LineSplitter splitter_;
  std::string output_;
  bool output_cut_ = false;
  Lines lines_;
  Done done_;
  const bool elevated_;
};

}  // namespace app
