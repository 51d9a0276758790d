// The signed-in user's tokens and profile, as the sign-in client keeps them
// in the host's credentials store.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace app {

struct AuthCredentials {
  std::string idToken;
  std::string accessToken;
  std::optional<std::string> refreshToken;
  // The session's expiry: the ID token's "exp" when it has one.
  std::chrono::system_clock::time_point expiresAt;
  // When the access token itself expires, where that is known (its lifetime
  // in the token response, or the access token's own "exp"); it may come
  // before `expiresAt`.
  std::optional<std::chrono::system_clock::time_point> accessTokenExpiresAt;
  std::set<std::string> scopes;
  // The ID token's claims: "sub" always, the other standard claims when
  // present, and "custom_claims" with every claim that is not standard.
  nlohmann::json userProfile = nlohmann::json::object();
  std::string tokenType;

  std::string subject() const { return userProfile.value("sub", std::string()); }
  // True when the access token is known to have expired by `at`.
  bool accessTokenExpiredBy(std::chrono::system_clock::time_point at) const {
    return accessTokenExpiresAt && *accessTokenExpiresAt <= at;
  }
};

}  // namespace app
