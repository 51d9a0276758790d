// Loads the client module and finds its entry point. Window thread only.
#pragma once

#include <QString>

#include "common/error.h"
#include "host/app_module.h"

namespace host {

// The module stays loaded for the life of the process: its widgets and
// callbacks live until the very end.
[[nodiscard]] common::Result<TessaroAppEntry> loadAppModule(const QString& path);

// data/app.so beside the running program.
QString appModulePath();

}  // namespace host
