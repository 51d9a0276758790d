/*
 * Turns a module path into a callable entry point in two steps: the library is loaded, then the
 * symbol is looked up in it, and each step reports failure with its own error kind.
 */
#include "host/app_loader.h"

#include <QCoreApplication>
#include <QLibrary>

namespace host {

QString appModulePath() { return QCoreApplication::applicationDirPath() + "/data/app.so"; }

common::Result<TessaroAppEntry> loadAppModule(const QString& path) {
  // Never unloaded: QLibrary leaves the module in place when the object goes.
  QLibrary library(path);
  if (!library.load()) {
    return common::fail("cannot load " + path.toStdString() + ": " + library.errorString().toStdString(),
                        common::ErrorKind::kNotFound);
  }
  // resolve gives an untyped function pointer, so the cast relies on the module defining the
  // symbol with this signature.
  auto entry = reinterpret_cast<TessaroAppEntry>(library.resolve(kTessaroAppEntryName));
  if (entry == nullptr) {
    return common::fail(path.toStdString() + " has no entry point " + kTessaroAppEntryName,
                        common::ErrorKind::kInvalid);
  }
  return entry;
}

}  // namespace host
