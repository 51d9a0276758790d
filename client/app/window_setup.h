// The main window as the client wants it: "Halcyra Access", 600 x 440,
// at least 350 x 440, centred on its screen, and brought forward on request.
// UI thread only.
#pragma once

#include <QWidget>

namespace app {

inline constexpr int kWindowWidth = 600;
inline constexpr int kWindowHeight = 440;
inline constexpr int kWindowMinimumWidth = 350;
inline constexpr int kWindowMinimumHeight = 440;

void setUpWindow(QWidget& window);

// Shows the window above the others and gives it the focus, as when the
// browser hands control back after a sign-in.
void bringWindowForward(QWidget& window);

}  // namespace app
