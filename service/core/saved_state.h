// The files that carry the user's intent across restarts: the console
// user's latest connect or disconnect request, and the trusted networks.
// Each is kept through the storage seam (os_storage.h). Thread-safe (no
// state of its own); callers serialise writes of one file.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/protocol/records.h"
#include "service/core/os_storage.h"

namespace wardend::core {

// Saves the request as the console user's latest. Fails when the request
// cannot be encoded or the file cannot be located; a failed write is only
// logged.
[[nodiscard]] common::Status storeLatestRequest(OsStorage& storage, const common::protocol::UiRequest& request);
// The saved request; a missing or unreadable file reads as "vpn.disconnect",
// a damaged one as far as it parsed with the action "vpn.disconnect".
[[nodiscard]] common::Result<common::protocol::UiRequest> retrieveLatestRequest(OsStorage& storage);

[[nodiscard]] common::Status storeTrustedNetworks(OsStorage& storage,
                                                  const std::vector<common::protocol::TrustedNetwork>& networks);
// A missing file is an empty list.
[[nodiscard]] common::Result<std::vector<common::protocol::TrustedNetwork>> retrieveTrustedNetworks(
    OsStorage& storage);

// What the service changed on an interface and must put back. Each kind is
// a JSON list of interface names in a file of the storage root, written
// before the change and emptied after the undo, so a run that follows a
// crash knows what to undo whoever is logged in.
enum class ChangedSetting {
  ipv6Off,       // <root>/ipv6_disabled.json, kernel names; only versions before the IPv6 block wrote it
  dnsTakenOver,  // <root>/dns_taken_over.json, display names
};
// A missing file is an empty list.
[[nodiscard]] common::Result<std::vector<std::string>> retrieveChangedInterfaces(OsStorage& storage,
                                                                                 ChangedSetting kind);
// Adding a name already listed, or removing one not listed, writes nothing.
[[nodiscard]] common::Status recordChangedInterface(OsStorage& storage, ChangedSetting kind, const std::string& name);
[[nodiscard]] common::Status forgetChangedInterface(OsStorage& storage, ChangedSetting kind, const std::string& name);

}  // namespace wardend::core
