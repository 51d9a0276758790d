// Opens the system's tool for starting the supervisor service, so a user
// can start it from the waiting screen. Logs a failed run; never raises.
#pragma once

namespace app {

void openServicesManager();

}  // namespace app
