#include "client/services/registration/tunnel_device.h"

namespace app {

// Linux interface names allow no blanks, so not the display name "Halcyra
// Access"; the service's network layer uses the same name.
const char* const kTunnelDeviceName = "halcyra0";

}  // namespace app
