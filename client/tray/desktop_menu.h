// The menu bar above the sign-in and connect screens: one drop-down per
// application-menu group of the command list. An entry is enabled exactly
// when its command has an action; the tray's `disabled` is not looked at
// here. UI thread only.
#pragma once

#include <QMenuBar>

#include <functional>
#include <vector>

#include "client/tray/app_commands.h"
#include "client/utils/state_holder.h"

namespace app {

class NonMacOsDesktopMenu final : public QMenuBar {
 public:
  // `navigator` gives the navigator the entries run in; null while none.
  NonMacOsDesktopMenu(const StateHolder<std::vector<AppCommandGroup>>& commands,
                      std::function<Navigator*()> navigator, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  void applyStyle();

  const StateHolder<std::vector<AppCommandGroup>>& commands_;
  std::function<Navigator*()> navigator_;
  bool rebuild_pending_ = false;
  Subscription subscription_;
};

}  // namespace app
