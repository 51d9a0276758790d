// Keeping the window off the taskbar, in the window system's own way.
#pragma once

#include "client/tray/window_visibility_controller.h"

namespace app {

// On X11 the window's _NET_WM_STATE_SKIP_TASKBAR: asked of the window manager
// while the window is mapped, and written before each map otherwise. Where
// the window system offers no such state the window is only hidden, and this
// does nothing.
TaskbarPresence systemTaskbarPresence();

}  // namespace app
