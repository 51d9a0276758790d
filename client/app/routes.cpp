/*
 * Maps each route name to a function that makes a fresh screen when called, so nothing is built
 * while the table is filled. The sign-in and connect screens come wrapped in an AppShell that is
 * told its own route; the others are returned bare. Only "/error" looks at the route's argument.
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

// The factories keep a reference to the context, which must outlive the table and the screens made
// from it.
RouteTable makeRouteTable(AppContext& context, std::function<void()> exitApplication) {
  using Argument = std::optional<QString>;
  RouteTable table;
  table["/signIn"] = [&context](const Argument&) -> QWidget* {
    return new AppShell(context, "/signIn", new SignInScreen(context));
  };
  table["/connect"] = [&context](const Argument&) -> QWidget* {
    return new AppShell(context, "/connect", new ConnectScreen(context));
  };
  table["/networkList"] = [&context](const Argument&) -> QWidget* { return new NetworkListScreen(context); };
  table["/gatewayList"] = [&context](const Argument&) -> QWidget* { return new GatewayListScreen(context); };
  table["/split-tunnels"] = [&context](const Argument&) -> QWidget* { return new SplitTunnelsScreen(context); };
  table["/trusted-networks"] = [&context](const Argument&) -> QWidget* { return new TrustedNetworksScreen(context); };
  table["/settings"] = [&context](const Argument&) -> QWidget* { return new SettingsScreen(context); };
  table["/config-viewer"] = [&context](const Argument&) -> QWidget* { return new ConfigViewerScreen(context); };
  table["/diagnostics"] = [&context](const Argument&) -> QWidget* { return new DiagnosticsScreen(context); };
  // Captures its own copy of the exit function, since the parameter is gone when the route is
  // opened.
  table["/lostConnection"] = [exitApplication](const Argument&) -> QWidget* {
    return new LostConnectionScreen(exitApplication);
  };
  table["/error"] = [](const Argument& argument) -> QWidget* {
    // Without an argument there is no text to show and the result is null, which the table's user
    // must expect. An empty string still counts as an argument and gives a screen.
    if (!argument) return nullptr;
    return new MessageScreen(MessageScreenType::error, *argument);
  };
  return table;
}

}  // namespace app
