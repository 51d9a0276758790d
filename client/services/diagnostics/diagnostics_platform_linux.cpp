// Same as, roughly:
//   pkexec /usr/lib/halcyra-access/vantri-diagnostics collect … (the installed tool only)
//   mkdir -m 0700 "${TMPDIR:-${XDG_CACHE_HOME:-$HOME/.cache}}/Vantri"
//   gdbus call --session --dest org.freedesktop.FileManager1
//     --object-path /org/freedesktop/FileManager1
//     --method org.freedesktop.FileManager1.ShowItems "['file:///…/bundle.vtdiag']" ""
//   || xdg-open "$(dirname …/bundle.vtdiag)"
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <string>

#include "client/services/diagnostics/diagnostics_platform.h"
#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"
#include "common/posix_file.h"

namespace app {
namespace {

constexpr char kInstalledTool[] = HX_INSTALLED_DIAGNOSTICS;
constexpr char kPkexec[] = "/usr/bin/pkexec";
constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr int kFileManagerTimeoutMs = 10'000;

QString variable(const QProcessEnvironment& environment, const char* name) {
  return environment.value(QString::fromLatin1(name));
}

QString outputBase(const QProcessEnvironment& environment) {
  if (QString temporary = variable(environment, "TMPDIR"); !temporary.isEmpty()) return temporary;
  if (QString cache = variable(environment, "XDG_CACHE_HOME"); !cache.isEmpty()) return cache;
  QString home = variable(environment, "HOME");
  if (home.isEmpty()) home = QDir::homePath();
  return home + "/.cache";
}

// The system's own text for an errno, else the bare refusal ("not a folder").
std::string reason(const common::Error& error) {
  if (error.rootErrno() != 0) return std::strerror(error.rootErrno());
  const common::Error* leaf = &error;
  while (leaf->cause() != nullptr) leaf = leaf->cause();
  return leaf->message();
}

[[noreturn]] void fail(const QString& folder, const std::string& why) {
  throw AppError("output folder " + folder.toStdString() + ": " + why);
}

void openFolder(const QString& bundlePath) {
  QProcess opener;
  opener.setProgram("xdg-open");
  opener.setArguments({QFileInfo(bundlePath).absolutePath()});
  if (!opener.startDetached()) UiLogging::error("Diagnostics: failed to open Explorer: " + opener.errorString());
}

}  // namespace

QString diagnosticsProgramPath(const QString& programFolder) { return programFolder + "/vantri-diagnostics"; }

QString diagnosticsElevator(const QString& program) {
  return program == QLatin1String(kInstalledTool) && ::geteuid() != 0 ? QString(kPkexec) : QString();
}

QString prepareDiagnosticsOutputDirectory(const QProcessEnvironment& environment) {
  const QString base = outputBase(environment);
  const QString folder = QDir::cleanPath(base + "/Vantri");
  std::error_code error;
  std::filesystem::create_directories(base.toStdString(), error);
  if (error) fail(folder, error.message());
  // Perhaps made before by someone else in a shared temporary folder: only
  // a real folder of this user's own will do, and it is closed to others.
  if (auto made = common::makePrivateFolder(folder.toStdString()); !made) fail(folder, reason(made.error()));
  return folder;
}

void revealInFileManager(const QString& bundlePath) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(bundlePath);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                     "ShowItems");
  call << QStringList{QUrl::fromLocalFile(bundlePath).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bundlePath](QDBusPendingCallWatcher* done) {
    if (done->isError()) {
      UiLogging::log("Diagnostics: no file manager showed the bundle (" + done->error().message() +
                     "); opening its folder");
      openFolder(bundlePath);
    }
    done->deleteLater();
  });
}

}  // namespace app
