// The navigator's route table of the ready application.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "client/app/app_context.h"
#include "client/navigation/navigator.h"
#include "client/services/auth/deployment_settings.h"

namespace app {

// What the root adds to the session's context.
struct RootContext {
  // The menu bar above the sign-in and connect screens; empty, they have none.
  std::function<QWidget*()> makeMenuBar;
  // What the settings screen shows: PlatformEx's productVersion and the
  // build's short source revision.
  std::string productVersion;
  std::string sourceRevision;
  std::optional<DataPolicyLinks> policyLinks;
};

// "/signIn" and "/connect" are framed by AppShell; "/error" exists only with
// an argument, its message. `exitApplication` ends the program.
RouteTable makeRouteTable(const AppContext& context, RootContext root, std::function<void()> exitApplication);

}  // namespace app
