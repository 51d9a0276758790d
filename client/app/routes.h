// The navigator's route table of the ready application.
#pragma once

#include <functional>

#include "client/app/app_context.h"
#include "client/navigation/navigator.h"

namespace app {

// "/signIn" and "/connect" are framed by AppShell; "/error" exists only with
// an argument, its message. `exitApplication` ends the program.
RouteTable makeRouteTable(AppContext& context, std::function<void()> exitApplication);

}  // namespace app
