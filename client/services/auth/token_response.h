// The token endpoint's answers turned into credentials, and the ID token's
// payload turned into the user profile. The token's signature is not checked
// here: the token came straight from the identity provider over TLS. Pure
// functions.
#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/models/auth_credentials.h"

namespace app {

inline constexpr char kAuthScopes[] = "openid profile email offline_access";

// Base64 of the URL-safe alphabet, padded to a multiple of 4 as needed.
// Raises AppError on a character outside the alphabet.
std::string base64UrlDecode(std::string_view text);
// Without padding.
std::string base64UrlEncode(std::string_view bytes);

// The JSON object in the middle part of a JWT. Raises AppError when there is
// no middle part or it is not a JSON object.
nlohmann::json decodeJwtPayload(std::string_view token);

// The profile: the payload's standard profile claims as they are, and
// "custom_claims" holding every claim outside the standard-claim list.
nlohmann::json profileFromClaims(const nlohmann::json& payload);

// The integer "exp" of a token that is a JWT; nullopt for any other token.
// Here and below, a time the clock cannot hold counts as absent.
std::optional<std::chrono::system_clock::time_point> jwtExpiry(std::string_view token);

// Credentials from a token response received at `now`. Without
// "refresh_token" the fallback is kept. The expiry is "exp" of the ID token
// when it is an integer, else `now` + "expires_in". The access token's own
// expiry is the earlier of `now` + "expires_in" and its "exp", as far as
// either is given. Raises AppError on a response that has neither expiry, or
// whose ID token cannot be read.
AuthCredentials credentialsFromTokenResponse(const nlohmann::json& response, std::chrono::system_clock::time_point now,
                                             std::optional<std::string> fallback_refresh_token = std::nullopt);

std::set<std::string> splitScopes(std::string_view scopes);

}  // namespace app
