// The name the client gives Nebula's tunnel device ("tun"/"dev"); the service
// finds the tunnel adapter under the same name. One value per platform.
#pragma once

namespace app {

extern const char* const kTunnelDeviceName;

}  // namespace app
