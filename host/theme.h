// The dark or light look, following the system's preference. Window thread.
#pragma once

class QApplication;

namespace host {

// True when the desktop asks for dark applications (GTK_THEME "…:dark", or a
// dark palette from the platform theme).
bool systemPrefersDark();
// Fusion style with a dark or the standard light palette.
void applyTheme(QApplication& app, bool dark);

}  // namespace host
