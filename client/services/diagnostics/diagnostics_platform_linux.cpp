// Same as, roughly:
//   pkexec /usr/lib/halcyra-access/vantri-diagnostics collect … (the installed tool only)
//   mkdir -m 0700 "${TMPDIR:-${XDG_CACHE_HOME:-$HOME/.cache}}/Vantri"
//   gdbus call --session --dest org.freedesktop.FileManager1
//     --object-path /org/freedesktop/FileManager1
//     --method org.freedesktop.FileManager1.ShowItems "['file:///…/bundle.vtdiag']" ""
//   || xdg-open "$(dirname …/bundle.vtdiag)"
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/services/diagnostics/diagnostics_platform.h"
#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"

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
  const std::string path = folder.toStdString();
  if (::mkdir(path.c_str(), 0700) == 0) return folder;
  if (errno != EEXIST) fail(folder, std::strerror(errno));
  // Made before, perhaps by someone else in a shared temporary folder: only
  // a real folder of this user's own will do, and it is closed to others.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) fail(folder, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) fail(folder, "not a folder");
  if (info.st_uid != ::geteuid()) fail(folder, "owned by another user");
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) fail(folder, std::strerror(errno));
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
