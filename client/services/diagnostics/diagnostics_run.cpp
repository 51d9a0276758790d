/*
 * Carries a child process's two streams to the caller's callbacks. Error chunks pass from
 * `readErrors` through the splitter to `deliver`, while output chunks gather in `output_` until
 * `ended` hands them over to be judged. A run closes through either `failedToStart` or `ended`,
 * and both call `done_` before they schedule the deletion.
 */
#include "client/services/diagnostics/diagnostics_run.h"

#include <QCoreApplication>

#include <algorithm>

#include "client/utils/ui_logging.h"

namespace app {

DiagnosticsRun* DiagnosticsRun::start(const QString& program, const QStringList& arguments,
                                      const QProcessEnvironment& environment, Lines lines, Done done, bool elevated) {
  auto* run = new DiagnosticsRun(std::move(lines), std::move(done), elevated);
  run->process_.setProgram(program);
  run->process_.setArguments(arguments);
  run->process_.setProcessEnvironment(environment);
  run->process_.start(QIODevice::ReadOnly);
  return run;
}

DiagnosticsRun::DiagnosticsRun(Lines lines, Done done, bool elevated)
    : QObject(QCoreApplication::instance()), lines_(std::move(lines)), done_(std::move(done)), elevated_(elevated) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  connect(&process_, &QProcess::readyReadStandardError, this, [this] { readErrors(); });
  connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
  // A crash is reported here too, but `finished` follows it. Handling only the failed start, after
  // which `finished` does not come, keeps `done_` to one call.
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) failedToStart();
  });
  connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { ended(code, status); });
}

void DiagnosticsRun::readErrors() {
  const QByteArray chunk = process_.readAllStandardError();
  deliver(splitter_.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size()))));
}

void DiagnosticsRun::deliver(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::vector<QString> texts;
  texts.reserve(lines.size());
  // Decoding whole lines, not chunks, keeps a character intact whose bytes arrived in two chunks.
  for (const std::string& line : lines) {
    texts.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }
  lines_(std::move(texts));
}

void DiagnosticsRun::readOutput() {
  const QByteArray chunk = process_.readAllStandardOutput();
  // With 4,190,000 bytes kept, `room` is 4,304, so a chunk of 10,000 loses 5,696 and sets the
  // flag; one that fits exactly does not.
  const qsizetype room = kDiagnosticsOutputLimit - static_cast<qsizetype>(output_.size());
  if (chunk.size() > room) output_cut_ = true;
  output_.append(chunk.constData(), static_cast<std::size_t>(std::min(chunk.size(), room)));
}

void DiagnosticsRun::failedToStart() {
  // The tool itself was never reached when pkexec could not be started.
  const QString error = elevated_ ? process_.program() + ": " + process_.errorString() : process_.errorString();
  UiLogging::error("Diagnostics: failed to start: " + error);
  DiagnosticsOutcome outcome;
  outcome.errorText = "Failed to start " + std::string(kDiagnosticsProgramName) + ": " + error.toStdString();
  done_(std::move(outcome));
  deleteLater();
}

void DiagnosticsRun::ended(int code, QProcess::ExitStatus status) {
  // Bytes may still be buffered when the process ends. They must be read before `finish`, or the
  // last line would lose its tail.
  readErrors();
  readOutput();
  if (auto last = splitter_.finish()) deliver({*last});
  // As a shell tells it: the signal that ended the tool, as a negative code.
  const int exitCode = status == QProcess::CrashExit ? -code : code;
  UiLogging::log("Diagnostics: exited with code " + std::to_string(exitCode));
  done_(evaluateDiagnosticsExit(DiagnosticsExit{std::move(output_), output_cut_, exitCode, elevated_}));
  // Deletion waits for the event loop because this runs inside a signal of `process_`, a member of
  // this object.
  deleteLater();
}

}  // namespace app
