// The files that carry the user's intent across restarts: the console
// user's latest connect or disconnect request, and the trusted networks.
// Thread-safe (no state of its own); callers serialise writes of one file.
#pragma once

#include <vector>

#include "common/error.h"
#include "service/protocol/records.h"

namespace wardend::core {

// Saves the request as the console user's latest. Fails when the request
// cannot be encoded or the file cannot be located; a failed write is only
// logged.
[[nodiscard]] common::Status storeLatestRequest(const protocol::UiRequest& request);
// The saved request; a missing or unreadable file reads as "vpn.disconnect",
// a damaged one as far as it parsed with the action "vpn.disconnect".
[[nodiscard]] common::Result<protocol::UiRequest> retrieveLatestRequest();

[[nodiscard]] common::Status storeTrustedNetworks(const std::vector<protocol::TrustedNetwork>& networks);
// A missing file is an empty list.
[[nodiscard]] common::Result<std::vector<protocol::TrustedNetwork>> retrieveTrustedNetworks();

}  // namespace wardend::core
