// What the diagnostics screen needs of the operating system: where the tool
// lives, the private folder its bundle goes to, and the file manager that
// shows the bundle. UI thread only.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace app {

// The tool in `programFolder`, the folder of the running program.
QString diagnosticsProgramPath(const QString& programFolder);

// What runs `program` so that it reads the service's files: pkexec, for
// the tool the package installed (the one path our polkit action allows
// the user of an active local session to run as root) when this process is
// not root already; empty when the tool runs as the user (a build tree,
// the lab, root).
QString diagnosticsElevator(const QString& program);

// The folder bundles are written to, made if needed and readable by the
// user alone. Raises AppError when it cannot be made, or when what is there
// is not a folder of this user's own.
QString prepareDiagnosticsOutputDirectory(const QProcessEnvironment& environment);

// Shows the bundle selected in the file manager, or at least its folder;
// returns at once. A failure to start anything is logged.
void revealInFileManager(const QString& bundlePath);

}  // namespace app
