// The tokens the identity server issues and the JSON of its token response.
// Pure functions of settings, grant and time; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "lab/servers/grant_store.h"
#include "lab/servers/identity_settings.h"
#include "lab/servers/signing_key.h"

namespace lab {

// iss, sub, aud = [audience], azp, iat, exp, scope and the permissions claim.
nlohmann::json accessTokenClaims(const IdentitySettings& settings, const RefreshGrant& grant,
                                 std::chrono::system_clock::time_point now);
// iss, sub, aud = client id, iat, exp and the lab user's profile claims.
// The picture is the issuer's address with the user's picture path.
nlohmann::json idTokenClaims(const IdentitySettings& settings, const RefreshGrant& grant,
                             std::chrono::system_clock::time_point now);

// {access_token, id_token (when the scope has "openid"), refresh_token (when
// given), token_type "Bearer", expires_in, scope}.
[[nodiscard]] common::Result<nlohmann::json> tokenResponse(const IdentitySettings& settings, const SigningKey& key,
                                                           const RefreshGrant& grant,
                                                           const std::optional<std::string>& refresh_token,
                                                           std::chrono::system_clock::time_point now);

// The https address of the lab user's picture.
std::string pictureAddress(const IdentitySettings& settings);

// True when the blank-separated scope text holds `wanted`.
bool scopeHas(const std::string& scope, const std::string& wanted);

}  // namespace lab
