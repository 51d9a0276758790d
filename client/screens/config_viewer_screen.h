// Route "/config-viewer": the Nebula configuration the client would send for
// the current network and exit node, with the CA, certificate and key
// blanked out, made again on every change of the current connection. Shown
// monospaced and selectable in a scrolling area. The back arrow closes it.
// UI thread only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include "client/app/app_context.h"
#include "client/utils/broadcast.h"

namespace app {

inline constexpr char kNebulaConfigTextName[] = "Nebula configuration";

class ConfigViewerScreen final : public QWidget {
 public:
  // `context` outlives the screen.
  explicit ConfigViewerScreen(AppContext& context, QWidget* parent = nullptr);

  QString text() const { return view_->toPlainText(); }

 private:
  void regenerate(const ConnectionInfo& connection);

  AppContext& context_;
  QPlainTextEdit* view_;
  Subscription connection_subscription_;
};

}  // namespace app
