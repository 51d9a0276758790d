// Same as: $BROWSER "<address>" & — or xdg-open "<address>" through the
// desktop services when BROWSER is not set.
#include <QDesktopServices>
#include <QProcess>

#include <cstdlib>

#include "client/services/auth/browser_launcher.h"
#include "client/utils/app_error.h"

namespace app {

void openInSystemBrowser(const QUrl& address) {
  bool opened = false;
  if (const char* browser = std::getenv("BROWSER"); browser != nullptr && *browser != '\0') {
    opened = QProcess::startDetached(QString::fromLocal8Bit(browser), {address.toString(QUrl::FullyEncoded)});
  } else {
    opened = QDesktopServices::openUrl(address);
  }
  // The query is left out of the text: a sign-out address carries the ID token.
  if (!opened) throw AppError("Could not launch browser for " + address.toString(QUrl::RemoveQuery).toStdString());
}

}  // namespace app
