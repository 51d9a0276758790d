// The sign-in state the screens follow. A plain value.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace app {

struct AuthNotYetAttempted {
  bool operator==(const AuthNotYetAttempted&) const = default;
};
// The signed-in user's profile: the ID token's standard claims and
// "custom_claims".
struct AuthAuthorized {
  nlohmann::json profile;
  bool operator==(const AuthAuthorized&) const = default;
};
struct AuthUnauthorized {
  bool operator==(const AuthUnauthorized&) const = default;
};
struct AuthError {
  std::string message;
  bool operator==(const AuthError&) const = default;
};

using AuthState = std::variant<AuthNotYetAttempted, AuthAuthorized, AuthUnauthorized, AuthError>;

inline bool isAuthorized(const AuthState& state) { return std::holds_alternative<AuthAuthorized>(state); }

}  // namespace app
