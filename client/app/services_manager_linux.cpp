// Same as: systemctl start wardend.service (the package's polkit rule decides)
#include <QObject>
#include <QProcess>

#include "client/app/services_manager.h"
#include "client/utils/ui_logging.h"

namespace app {

void openServicesManager() {
  UiLogging::log("Opening Services Manager");
  // Runs on its own: polkit may ask for a password, and the start-up loop's
  // next attempt notices the service once it runs.
  auto* process = new QProcess();
  QObject::connect(process, &QProcess::finished, process, [process](int exitCode, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || exitCode != 0) {
      UiLogging::error("exitCode=" + std::to_string(status == QProcess::NormalExit ? exitCode : -1));
      UiLogging::log("stdout=" + process->readAllStandardOutput().toStdString());
      UiLogging::error("stderr=" + process->readAllStandardError().toStdString());
    }
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    UiLogging::error("exitCode=-1");
    UiLogging::log("stdout=");
    UiLogging::error("stderr=" + process->errorString().toStdString());
    process->deleteLater();
  });
  process->start("systemctl", {"start", "wardend.service"});
}

}  // namespace app
