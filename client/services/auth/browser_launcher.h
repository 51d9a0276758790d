// Opens an address in the user's browser. Raises AppError "Could not launch
// browser for " + the address without its query when no browser could be
// started. UI thread only.
#pragma once

#include <QUrl>

#include <functional>

namespace app {

using BrowserLauncher = std::function<void(const QUrl& address)>;

// The system's browser: the program named by BROWSER, started detached with
// the address as its one argument (no shell), else the desktop's handler.
void openInSystemBrowser(const QUrl& address);

}  // namespace app
