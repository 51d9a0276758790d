// The tray icon and its context menu, kept in step with the command list:
// each new list replaces the menu (once per turn of the event loop, with the
// latest list). A left click shows and focuses the window without telling
// the visibility holder. Without a tray on the desktop the program works
// from its window alone. UI thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include "client/tray/app_commands.h"
#include "client/tray/tray_icon_renderer.h"
#include "client/utils/state_holder.h"

namespace app {

struct TrayMenuOptions {
  const StateHolder<std::vector<AppCommandGroup>>* commands = nullptr;
  // The navigator the commands run in; null while there is none.
  std::function<Navigator*()> navigator = {};
  QWidget* window = nullptr;
  TrayIconRenderer* renderer = nullptr;
  QIcon icon = {};
};

class TrayMenuBridge final : public QObject {
 public:
  static constexpr char kTooltip[] = "Halcyra Access";

  explicit TrayMenuBridge(TrayMenuOptions options);
  ~TrayMenuBridge() override;

  bool iconReady() const { return icon_ != nullptr; }
  QSystemTrayIcon* icon() const { return icon_.get(); }
  // The context menu as last built.
  QMenu* menu() const { return menu_.get(); }
  // Runs a command's action in the navigator, if there is one yet.
  void _invoke(const std::function<void(Navigator&)>& action) const;

 private:
  void _initIcon();
  void scheduleRebuild();
  void _rebuildMenu(const std::vector<AppCommandGroup>& groups);
  void _itemsFor(QMenu& menu, const AppCommandGroup& group);
  void onActivated(QSystemTrayIcon::ActivationReason reason);

  TrayMenuOptions options_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool rebuild_pending_ = false;
  Subscription commands_;
};

}  // namespace app
