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

RouteTable makeRouteTable(AppContext& context, std::function<void()> exitApplication) {
  using Argument = std::optional<QString>;
  RouteTable table;
  table["/signIn"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new AppShell(navigator, context, "/signIn", new SignInScreen(navigator, context));
  };
  table["/connect"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new AppShell(navigator, context, "/connect", new ConnectScreen(navigator, context));
  };
  table["/networkList"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new NetworkListScreen(navigator, context);
  };
  table["/gatewayList"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new GatewayListScreen(navigator, context);
  };
  table["/split-tunnels"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new SplitTunnelsScreen(navigator, *context.currentConnection, *context.splitTunnelSettings);
  };
  table["/trusted-networks"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new TrustedNetworksScreen(navigator, *context.trustedNetworks, *context.primaryGateway);
  };
  table["/settings"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new SettingsScreen(navigator, context);
  };
  table["/config-viewer"] = [&context](Navigator& navigator, const Argument&) -> QWidget* {
    return new ConfigViewerScreen(navigator, *context.currentConnection);
  };
  table["/diagnostics"] = [](Navigator& navigator, const Argument&) -> QWidget* {
    return new DiagnosticsScreen(navigator);
  };
  table["/lostConnection"] = [exitApplication](Navigator&, const Argument&) -> QWidget* {
    return new LostConnectionScreen(exitApplication);
  };
  table["/error"] = [](Navigator&, const Argument& argument) -> QWidget* {
    if (!argument) return nullptr;
    return new MessageScreen(MessageScreenType::error, *argument);
  };
  return table;
}

}  // namespace app
