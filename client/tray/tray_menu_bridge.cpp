#include "client/tray/tray_menu_bridge.h"

#include <QAction>
#include <QTimer>

#include "client/navigation/navigator.h"
#include "client/utils/ui_logging.h"

namespace app {

TrayMenuBridge::TrayMenuBridge(TrayMenuOptions options)
    : options_(std::move(options)), menu_(std::make_unique<QMenu>()) {
  menu_->setAccessibleName("Tray menu");
  // An entry chosen through a screen reader is triggered without the menu
  // closing, as a click would close it.
  QObject::connect(menu_.get(), &QMenu::triggered, menu_.get(), &QMenu::hide);
  commands_ = options_.commands->watch([this](const std::vector<AppCommandGroup>&) { scheduleRebuild(); });
  _initIcon();
}

TrayMenuBridge::~TrayMenuBridge() {
  commands_.cancel();
  icon_.reset();
}

void TrayMenuBridge::_initIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    UiLogging::log("No system tray on this desktop; the window is the way in until one appears");
  }
  auto icon = std::make_unique<QSystemTrayIcon>(options_.icon);
  icon->setToolTip(kTooltip);
  icon->setContextMenu(menu_.get());
  QObject::connect(icon.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) { onActivated(reason); });
  icon->show();
  icon_ = std::move(icon);
  _rebuildMenu(options_.commands->state());
}

void TrayMenuBridge::scheduleRebuild() {
  // Deferred: a command chosen from the menu may change the list while its
  // own entry is still being delivered.
  if (rebuild_pending_) return;
  rebuild_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuild_pending_ = false;
    _rebuildMenu(options_.commands->state());
  });
}

void TrayMenuBridge::_rebuildMenu(const std::vector<AppCommandGroup>& groups) {
  if (!iconReady()) return;
  std::vector<const AppCommandGroup*> tray;
  for (const auto& group : groups) {
    if (group.type == AppCommandGroupType::trayMenu) tray.push_back(&group);
  }
  menu_->clear();
  if (tray.size() == 1) {
    _itemsFor(*menu_, *tray.front());
    return;
  }
  for (const auto* group : tray) {
    QMenu* submenu = menu_->addMenu(group->label);
    submenu->setAccessibleName(group->label);
    _itemsFor(*submenu, *group);
  }
}

void TrayMenuBridge::_itemsFor(QMenu& menu, const AppCommandGroup& group) {
  for (const auto& command : group.commands) {
    if (command.isSeparator()) {
      menu.addSeparator()->setEnabled(false);
      continue;
    }
    QAction* item = menu.addAction(command.label);
    item->setEnabled(!command.disabled);
    if (command.icon && command.iconColor && options_.renderer != nullptr) {
      if (auto file = options_.renderer->render(*command.icon, *command.iconColor)) item->setIcon(QIcon(*file));
    }
    if (command.action) {
      // Run once the menu has closed: an action may open a modal box.
      QObject::connect(
          item, &QAction::triggered, this, [this, action = command.action] { _invoke(action); }, Qt::QueuedConnection);
    }
  }
}

void TrayMenuBridge::_invoke(const std::function<void(Navigator&)>& action) const {
  Navigator* navigator = options_.navigator ? options_.navigator() : nullptr;
  if (navigator == nullptr) {
    UiLogging::log("Tray command fired before Navigator was mounted; dropping");
    return;
  }
  action(*navigator);
}

void TrayMenuBridge::onActivated(QSystemTrayIcon::ActivationReason reason) {
  // The visibility holder is not told: its state and label stay, and a
  // window hidden to the tray stays off the taskbar.
  if (reason != QSystemTrayIcon::Trigger || options_.window == nullptr) return;
  options_.window->show();
  options_.window->raise();
  options_.window->activateWindow();
}

}  // namespace app
