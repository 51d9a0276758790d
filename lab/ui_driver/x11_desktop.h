// What a window manager and a person's pointer do on the lab's virtual
// display, where no window manager runs: asking a window to close as a close
// button does, clicking with the pointer (XTest), and finding a program's
// icon embedded in the tray and its top-level window by WM_CLASS.
// One thread uses a desktop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "lab/ui_driver/accessible.h"

using xcb_connection_t = struct xcb_connection_t;

namespace lab::ui {

struct Point {
  int x = 0;
  int y = 0;
};

class X11Desktop {
 public:
  // Connects to `display` (":N").
  [[nodiscard]] static common::Result<std::unique_ptr<X11Desktop>> connect(const std::string& display);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // Whether a tray host owns the system tray selection of the screen.
  bool trayHosted();
  // The centre on the screen of the tray icon that a program with this
  // WM_CLASS embedded in the tray host.
  [[nodiscard]] common::Result<Point> trayIconCentre(const std::string& wmClass);
  // The viewable top-level window of the program (not a popup).
  [[nodiscard]] common::Result<std::uint32_t> topLevelWindow(const std::string& wmClass);

  // Every window under the root, one a line, indented by depth: id,
  // WM_CLASS, geometry, viewable and popup marks. For failure messages.
  std::string outline();

  // Sends WM_DELETE_WINDOW, as a window manager does for its close button.
  [[nodiscard]] common::Status requestClose(std::uint32_t window);
  // Moves the pointer there and presses and releases `button` (1 left, 3 right).
  [[nodiscard]] common::Status click(Point at, int button);

 private:
  explicit X11Desktop(xcb_connection_t* connection);

  xcb_connection_t* connection_;
};

}  // namespace lab::ui
