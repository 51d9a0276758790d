// Compact JSON Web Tokens signed with RS256 (RFC 7515/7519), the only
// algorithm the lab issues or accepts. Pure functions over immutable keys;
// any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "lab/servers/signing_key.h"

namespace lab {

// Header {"alg":"RS256","typ":"JWT","kid":<key id>}, then the claims.
[[nodiscard]] common::Result<std::string> signJwt(const nlohmann::json& claims, const SigningKey& key);

// The claims of a token whose form, algorithm (RS256 only) and signature hold
// against `key`. Times, issuer and audience are the caller's to check.
// Errors are of kind kInvalid and never quote the token.
[[nodiscard]] common::Result<nlohmann::json> verifyJwt(std::string_view token, const PublicKey& key);

}  // namespace lab
