// The signed-in user's tokens as the credentials file keeps them, and their
// conversions to and from the credentials channel's maps. Pure functions.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/module_messages/value.h"

namespace host {

struct CredentialsRecord {
  std::string access_token;
  std::string token_type;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::string expires_in;  // the expiry time as the client sent it
  std::optional<std::string> scope;  // scopes joined by single blanks
  bool operator==(const CredentialsRecord&) const = default;
};

// Compact JSON, keys sorted, optional keys only when present.
std::string credentialsToJson(const CredentialsRecord& record);
[[nodiscard]] common::Result<CredentialsRecord> credentialsFromJson(const std::string& json);

// The record from the client's "credentials" map (empty texts are absent).
CredentialsRecord credentialsFromChannel(const common::module_messages::ValueMap& credentials);
// The "getCredentials" reply; `profile` is the user profile of the ID token.
common::module_messages::ValueMap credentialsToChannel(const CredentialsRecord& record,
                                                common::module_messages::ValueMap profile);

// The user profile made from the ID token's payload; fails on a token that is
// not three dot-separated parts or whose payload is not a JSON object.
[[nodiscard]] common::Result<common::module_messages::ValueMap> profileFromIdToken(const std::string& id_token);

}  // namespace host
