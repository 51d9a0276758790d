// YAML of the two files that carry the user's intent across restarts: the
// saved request (keys action, configyaml, dnsservers, exitnode,
// trustednetworks, splittunnelcidrs, every one always written) and the
// trusted networks file (the single key networks). Texts are quoted where
// needed so each reads back exactly; the configuration is a literal block
// when a block can carry it. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/protocol/records.h"

namespace wardend::protocol {

[[nodiscard]] common::Result<std::string> encodeSavedRequestYaml(const common::protocol::UiRequest& request);

// What a saved request file holds. When the text cannot be read whole (not
// YAML, or a key holding the wrong kind of value), `error` says why and
// `request` holds every field read before the fault; turning that into the
// disconnect it stands for is the caller's choice. Absent keys and nulls read
// as empty values; unknown keys are ignored.
struct DecodedSavedRequest {
  common::protocol::UiRequest request;
  std::optional<common::Error> error;
};
[[nodiscard]] DecodedSavedRequest decodeSavedRequestYaml(std::string_view text);

[[nodiscard]] common::Result<std::string> encodeTrustedNetworksYaml(
    const std::vector<common::protocol::TrustedNetwork>& networks);
// An empty document, one without `networks`, or a null or empty list give no
// networks; a text that is not YAML or not of this shape is an error.
[[nodiscard]] common::Result<std::vector<common::protocol::TrustedNetwork>> decodeTrustedNetworksYaml(
    std::string_view text);

}  // namespace wardend::protocol
