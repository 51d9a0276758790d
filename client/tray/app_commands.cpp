/*
 * Builds the command lists for the tray and the menu bar from one snapshot of the inputs.
 * buildAppCommands works out the sign-in, tunnel and network conditions once, gives the commands
 * actions that take a Navigator, and passes each group through AppCommandGroup::build, which
 * removes the hidden entries. The result holds no link back to the inputs, so a change shows only
 * in a newly built list.
 */
#include "client/tray/app_commands.h"

#include <algorithm>

#include "client/navigation/navigator.h"
#include "client/widgets/material.h"

namespace app {

AppCommandGroup AppCommandGroup::build(AppCommandGroupType type, QString label, std::vector<AppCommand> commands) {
  // The relative order is kept, but entries after a hidden one move up, so a position is stable
  // only in a group that hides nothing.
  std::erase_if(commands, [](const AppCommand& command) { return command.hidden; });
  return AppCommandGroup{.type = type, .label = std::move(label), .commands = std::move(commands)};
}

bool _isFullBackhaulNetwork(bool betaFeatures, const ConnectionInfo& connection) {
  // The null test comes before the capabilities are read. With the beta features on, {dns} gives
  // true and {dns, backhaul} gives false.
  if (!betaFeatures || connection.network == nullptr) return true;
  const auto& capabilities = connection.network->capabilities;
  return std::find(capabilities.begin(), capabilities.end(), NetworkCapabilities::backhaul) == capabilities.end();
}

namespace {

// The states in which the connect entry may be used; connecting and inTrustedNetwork, for example,
// are not among them, which leaves the entry disabled.
bool isActionable(const VpnState& state) {
  return state.is(VpnStateKind::tunnelUnavailable) || state.is(VpnStateKind::notConnected) ||
         state.is(VpnStateKind::connected);
}

AppCommand separator() { return AppCommand{.label = "-"}; }

// Keeps the pointer, not a copy of the text, so the route must outlive the command; the string
// literals passed below do.
std::function<void(Navigator&)> push(const char* route) {
  return [route](Navigator& navigator) { navigator.push(route); };
}

// The check sits in the action as well because the menu bar does not honour the disabled flag.
// signedIn is the value at build time.
std::function<void(Navigator&)> pushWhenSignedIn(const char* route, bool signedIn) {
  return [route, signedIn](Navigator& navigator) {
    if (signedIn) navigator.push(route);
  };
}

std::function<void(Navigator&)> ignoringNavigator(std::function<void()> action) {
  return [action = std::move(action)](Navigator&) { action(); };
}

std::optional<IconGlyph> stateIcon(const VpnState& state) {
  const auto codePoint = glyphForName(state.icon());
  if (!codePoint) return std::nullopt;
  return IconGlyph{.codePoint = *codePoint, .outlined = isOutlinedName(state.icon())};
}

}  // namespace

std::vector<AppCommandGroup> buildAppCommands(const AppCommandInputs& inputs, const AppCommandActions& actions) {
  const bool signedIn = isAuthorized(inputs.authState);
  const bool actionable = isActionable(inputs.vpnState);
  const bool hideBackhaulOnly = _isFullBackhaulNetwork(inputs.betaFeatures, inputs.currentConnection);
  // Chosen now: the entry does what its label says when the list was built.
  auto visibility = inputs.windowVisible ? actions.hideWindow : actions.showWindow;

  std::vector<AppCommandGroup> groups;
  // No tray entry is hidden, so positions are fixed: status 0, connect 2, window 4, quit 5.
  // fromRgba keeps the alpha part of the colour.
  groups.push_back(AppCommandGroup::build(
      AppCommandGroupType::trayMenu, "Tray",
      {
          AppCommand{.label = QString::fromStdString(inputs.vpnState.label()),
                     .icon = stateIcon(inputs.vpnState),
                     .iconColor = QColor::fromRgba(inputs.vpnState.color())},
          separator(),
          AppCommand{.label = inputs.vpnState.is(VpnStateKind::notConnected) ? "Connect" : "Disconnect",
                     .action = ignoringNavigator(actions.toggleConnection),
                     .disabled = !(signedIn && actionable)},
          separator(),
          AppCommand{.label = inputs.windowVisible ? "Hide to tray" : "Show window",
                     .action = ignoringNavigator(visibility)},
          AppCommand{.label = "Quit", .action = ignoringNavigator(actions.quit)},
      }));
  groups.push_back(AppCommandGroup::build(AppCommandGroupType::appMenu, "File",
                                          {AppCommand{.label = "Quit", .action = ignoringNavigator(actions.quit)}}));
  // Hiding depends on the network and disabling on sign-in, so with the beta features on and a
  // backhaul network both entries are listed even when signed out.
  groups.push_back(AppCommandGroup::build(
      AppCommandGroupType::appMenu, "View",
      {
          AppCommand{.label = "Settings", .action = push("/settings")},
          AppCommand{.label = "Show nebula config", .action = pushWhenSignedIn("/config-viewer", signedIn)},
          AppCommand{.label = "Split Tunnels...",
                     .action = pushWhenSignedIn("/split-tunnels", signedIn),
                     .disabled = !signedIn,
                     .hidden = hideBackhaulOnly},
          AppCommand{.label = "Trusted Networks...",
                     .action = push("/trusted-networks"),
                     .disabled = !signedIn,
                     .hidden = hideBackhaulOnly},
      }));
  groups.push_back(AppCommandGroup::build(AppCommandGroupType::appMenu, "Help",
                                          {
                                              AppCommand{.label = "Run diagnostics...", .action = push("/diagnostics")},
                                              AppCommand{.label = "About", .action = actions.showAbout},
                                          }));
  return groups;
}

QString aboutText(const QString& productVersion, const QString& buildIdentifier) {
  // Both strings go in unchanged; an empty build identifier leaves "()" behind the version.
  return "Korvane Tessaro v" + productVersion + " (" + buildIdentifier +
         ")\n\nKorvane Tessaro is a secure access solution that provides users with seamless and protected "
         "connectivity to their corporate resources. With Tessaro, users can securely access applications, data, "
         "and services from anywhere, while ensuring that sensitive information remains protected.\n\nFor support, "
         "please contact your IT department.";
}

}  // namespace app
