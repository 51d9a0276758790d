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
  std::chrono::system_clock::time_point expiresAt;
  std::set<std::string> scopes;
  // The ID token's claims: "sub" always, the other standard claims when
  // present, and "custom_claims" with every claim that is not standard.
  nlohmann::json userProfile = nlohmann::json::object();
  std::string tokenType;

  std::string subject() const { return userProfile.value("sub", std::string()); }
};

}  // namespace app
