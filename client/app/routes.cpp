/*
 * Builds the table that maps a route name to a lambda creating that route's screen. Nothing is
 * created while the table is being filled: the navigator runs an entry later, passing itself and
 * an optional string, and gets back a new widget. Entries draw on the session's context, on what
 * the root adds to it, or on the exit callback, and two of them wrap their screen in a shell.
 */
#include "client/app/routes.h"

#include "client/navigation/app_shell.h"
#include "client/screens/config_viewer_screen.h"
#include "client/screens/connect_screen.h"
#include "client/screens/diagnostics_screen.h"
#include "client/screens/gateway_list_screen.h"
#include "client/screens/lost_connection_screen.h"
#include "client/screens/message_screen.h"
#include "client/screens/network_list_screen.h"
#include "client/screens/settings_screen.h"
#include "client/screens/sign_in_screen.h"
#include "client/screens/split_tunnels_screen.h"
#include "client/screens/trusted_networks_screen.h"

namespace app {

namespace {

// The frame of "/signIn" and "/connect" around the route's screen.
QWidget* framed(Navigator& navigator, const AppContext& context, const std::function<QWidget*()>& makeMenuBar,
                const QString& route, QWidget* screen) {
  // An empty makeMenuBar becomes a null menu bar here, because calling an empty std::function
  // would throw. The screen was built as an argument, so it already exists when the menu bar is
  // made.
  return new AppShell(navigator, context.authState, context.vpnUiState, makeMenuBar ? makeMenuBar() : nullptr, route,
                      screen);
}

}  // namespace

// The lambdas keep `context` by reference, so it must outlive the table and every copy of it; a
// temporary would leave them dangling. What they need from `root` and `exitApplication` is copied
// into them, so those two may go once this returns.
RouteTable makeRouteTable(const AppContext& context, RootContext root, std::function<void()> exitApplication) {
  using Argument = std::optional<QString>;
  RouteTable table;
  // Copies just the menu bar factory out of `root`, not the whole struct. The route name passed to
  // framed repeats the table key and nothing ties the two together, so change both when renaming a
  // route.
  table["/signIn"] = [&context, makeMenuBar = root.makeMenuBar](Navigator& navigator, const Argument&) -> QWidget* {
    return framed(navigator, context, makeMenuBar, "/signIn",
                  new SignInScreen({.navigator = navigator,
                                    .messenger = context.messenger,
                                    .signIn = context.signIn,
                                    .authState = context.authState,
                                    .authStateSetter = context.authStateSetter,
                                    .networks = context.networkList,
                                    .networkLoader = context.networkLoader,
                                    .connectionStorage = context.connectionStorage,
                                    .configurator = context.networkConfig,
                                    .chooser = context.chooser}));
  };
  table["/connect"] = [&context, makeMenuBar = root.makeMenuBar](Navigator& navigator, const Argument&) -> QWidget* {
    return framed(navigator, context, makeMenuBar, "/connect",
                  new ConnectScreen({.navigator = navigator,
                                     .messenger = context.messenger,
                                     .tunnel = context.vpnUiState,
                                     .connection = context.currentConnection,
                                     .authState = context.authState,
                                     .toggle = context.toggle}));
  };
  // From here on the entries return the bare screen, without the shell and its menu bar.
  table["/networkList"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new NetworkListScreen({.navigator = navigator,
                                  .networks = context.networkList,
                                  .connection = context.currentConnection,
                                  .chooser = context.chooser,
                                  .configurator = context.networkConfig});
  };
  table["/gatewayList"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new GatewayListScreen(navigator, context.currentConnection, context.chooser);
  };
  table["/split-tunnels"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new SplitTunnelsScreen(navigator, context.currentConnection, context.splitTunnelSettings);
  };
  table["/trusted-networks"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new TrustedNetworksScreen(navigator, context.trustedNetworks, context.primaryGateway);
  };
  // Takes a copy of the whole `root`, since the screen is given its version, revision and policy
  // links.
  table["/settings"] = [&context, root](Navigator& navigator, const Argument&) -> QWidget* {
    return new SettingsScreen({.navigator = navigator,
                               .signIn = context.signIn,
                               .authState = context.authState,
                               .authStateSetter = context.authStateSetter,
                               .tunnel = context.vpnUiState,
                               .toggle = context.toggle,
                               .avatars = context.avatars,
                               .productVersion = root.productVersion,
                               .sourceRevision = root.sourceRevision,
                               .policyLinks = root.policyLinks});
  };
  table["/config-viewer"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new ConfigViewerScreen(navigator, context.currentConnection);
  };
  table["/diagnostics"] = [](Navigator& navigator, const Argument&) -> QWidget* {
    return new DiagnosticsScreen(navigator);
  };
  // The navigator is left unnamed because this screen is given just the exit callback and no way
  // to move to another route.
  table["/lostConnection"] = [exitApplication](Navigator&, const Argument&) -> QWidget* {
    return new LostConnectionScreen(exitApplication);
  };
  // Without an argument the result is null instead of a widget, so a caller has to check for it.
  // An empty string still counts as an argument and gives a screen with an empty message.
  table["/error"] = [](Navigator&, const Argument& argument) -> QWidget* {
    if (!argument) return nullptr;
    return new MessageScreen(MessageScreenType::error, *argument);
  };
  return table;
}

}  // namespace app
