// The entry point of the client module data/app.so, shared by the host that
// calls it and the module that defines it. Called once, on the window thread.
#pragma once

class QWidget;

namespace common::module_messages {
class BinaryMessenger;
}

extern "C" {

struct TessaroAppContext {
  int argc;  // the client's arguments, without the program name
  const char* const* argv;
  common::module_messages::BinaryMessenger* messenger;  // the client's side of the channels
  QWidget* window;   // the main window, for showing, hiding and focusing it
  QWidget* content;  // the window's content area; it has a layout to add to
};

// Returns kTessaroAppKeepRunning to go on with the event loop, or the exit
// code with which the host ends at once (for example when another instance
// already runs).
int tessaro_app_main(const TessaroAppContext* context);
}

inline constexpr char kTessaroAppEntryName[] = "tessaro_app_main";
inline constexpr int kTessaroAppKeepRunning = -1;
using TessaroAppEntry = int (*)(const TessaroAppContext*);
