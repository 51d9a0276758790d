// The one list of commands that feeds the tray menu and the menu bar: a
// function of the tunnel state, the sign-in state, the window's visibility
// and (with the beta features on) the chosen network. UI thread only.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "client/models/connection_info.h"
#include "client/services/auth/auth_state.h"
#include "client/services/vpn/vpn_state.h"

namespace app {

class Navigator;

// A glyph of an icon font, by code point.
struct IconGlyph {
  char16_t codePoint = 0;
  // Empty for the default face (the Material Icons font).
  QString fontFamily = {};
  // Drawn as the glyph's outline (the "_outlined" Material names).
  bool outlined = false;
};

struct AppCommand {
  // "-" makes the entry a separator.
  QString label;
  // Runs in the navigator the command was chosen under; none does nothing.
  std::function<void(Navigator&)> action = {};
  std::optional<IconGlyph> icon = std::nullopt;
  std::optional<QColor> iconColor = std::nullopt;
  // Honoured by the tray menu only.
  bool disabled = false;
  bool hidden = false;

  bool isSeparator() const { return label == "-"; }
};

enum class AppCommandGroupType { appMenu, trayMenu };

struct AppCommandGroup {
  AppCommandGroupType type = AppCommandGroupType::appMenu;
  QString label;
  // The visible commands, in their order.
  std::vector<AppCommand> commands;

  // Drops the hidden commands.
  static AppCommandGroup build(AppCommandGroupType type, QString label, std::vector<AppCommand> commands);
};

struct AppCommandInputs {
  VpnState vpnState = VpnState::notConnected();
  AuthState authState = AuthNotYetAttempted{};
  bool windowVisible = true;
  bool betaFeatures = false;
  // Looked at only with the beta features on.
  ConnectionInfo currentConnection = {};
};

// What the commands do outside the navigator.
struct AppCommandActions {
  std::function<void()> toggleConnection;
  std::function<void()> showWindow;
  std::function<void()> hideWindow;
  // Ends the program; not cancellable.
  std::function<void()> quit;
  std::function<void(Navigator&)> showAbout;
};

// True (hide the backhaul-only commands) without the beta features, without
// a chosen network, or when the network lacks `backhaul`.
bool _isFullBackhaulNetwork(bool betaFeatures, const ConnectionInfo& connection);

// The groups Tray, File, View and Help, in that order.
std::vector<AppCommandGroup> buildAppCommands(const AppCommandInputs& inputs, const AppCommandActions& actions);

// The about box's text for a product version and a build identifier.
QString aboutText(const QString& productVersion, const QString& buildIdentifier);

}  // namespace app
