// Route "/config-viewer": the Nebula configuration the client would send for
// the current network and exit node, with the CA, certificate and key
// blanked out, made again on every change of the current connection. Shown
// monospaced and selectable in a scrolling area. The back arrow closes it.
// UI thread only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include "client/models/connection_info.h"
#include "client/navigation/navigator.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"

namespace app {

inline constexpr char kNebulaConfigTextName[] = "Nebula configuration";

class ConfigViewerScreen final : public QWidget {
 public:
  // Both outlive the screen.
  ConfigViewerScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection, QWidget* parent = nullptr);

  QString text() const { return view_->toPlainText(); }

 private:
  void regenerate(const ConnectionInfo& connection);

  Navigator& navigator_;
  const StateHolder<ConnectionInfo>& connection_;
  QPlainTextEdit* view_;
  Subscription connection_subscription_;
};

}  // namespace app
