#include "client/tray/desktop_menu.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "client/widgets/material.h"

namespace app {

NonMacOsDesktopMenu::NonMacOsDesktopMenu(const StateHolder<std::vector<AppCommandGroup>>& commands,
                                         std::function<Navigator*()> navigator, QWidget* parent)
    : QMenuBar(parent), commands_(commands), navigator_(std::move(navigator)) {
  // In the window, never in a desktop's global menu.
  setNativeMenuBar(false);
  setAccessibleName("Menu bar");
  applyStyle();
  rebuild();
  subscription_ = commands_.watch([this](const std::vector<AppCommandGroup>&) { scheduleRebuild(); });
}

void NonMacOsDesktopMenu::scheduleRebuild() {
  // Deferred: an entry's own action may change the list while it runs.
  if (rebuild_pending_) return;
  rebuild_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuild_pending_ = false;
    rebuild();
  });
}

void NonMacOsDesktopMenu::rebuild() {
  clear();
  for (const auto& group : commands_.state()) {
    if (group.type != AppCommandGroupType::appMenu) continue;
    QMenu* menu = addMenu(group.label);
    menu->setAccessibleName(group.label);
    // An entry chosen through a screen reader is triggered without the menu
    // closing, as a click would close it.
    connect(menu, &QMenu::triggered, menu, &QMenu::hide);
    for (const auto& command : group.commands) {
      if (command.isSeparator()) {
        menu->addSeparator();
        continue;
      }
      QAction* entry = menu->addAction(command.label);
      entry->setEnabled(static_cast<bool>(command.action));
      if (!command.action) continue;
      // Run once the menu has closed: an action may open a modal box.
      connect(
          entry, &QAction::triggered, this,
          [this, action = command.action] {
            if (Navigator* navigator = navigator_()) action(*navigator);
          },
          Qt::QueuedConnection);
    }
  }
}

void NonMacOsDesktopMenu::changeEvent(QEvent* event) {
  QMenuBar::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyStyle();
}

void NonMacOsDesktopMenu::applyStyle() {
  const MaterialColors colors = materialColors(QApplication::palette());
  QColor hover = colors.onSurface;
  hover.setAlphaF(0.08);
  // A divider, not a frame: the outline colour at a fraction of its weight.
  QColor divider = colors.outline;
  divider.setAlphaF(0.35);
  const QString sheet =
      QString(
          "QMenuBar { background: %1; color: %2; border-bottom: 1px solid %7; padding: 2px %4px; }"
          "QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 6px; }"
          "QMenuBar::item:selected, QMenuBar::item:pressed { background: %5; }"
          "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px 0; }"
          "QMenu::item { padding: 6px 24px 6px 16px; }"
          "QMenu::item:selected { background: %5; }"
          "QMenu::item:disabled { color: %6; }"
          "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }")
          .arg(colors.surface.name(), colors.onSurface.name(), colors.outline.name())
          .arg(kSpaceSmall)
          .arg(hover.name(QColor::HexArgb), colors.onSurfaceVariant.name(), divider.name(QColor::HexArgb));
  // Setting an equal sheet would raise another palette change.
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

}  // namespace app
