/*
 * Builds the claims of both JWTs and assembles the answer to a token request. tokenResponse drives
 * the rest: it signs the access token claims, adds an ID token if the scope asks for one, and puts
 * the results into one JSON object. Subject, client, audience and scope come from the grant;
 * issuer, lifetime, permissions and profile come from the settings. The caller passes the time in,
 * so the same input gives the same claims.
 */
#include "lab/servers/identity_tokens.h"

#include <sstream>

#include "lab/servers/jwt.h"

namespace lab {
namespace {

// Drops the fraction of a second: 1000.9 s after the epoch gives 1000.
long long epochSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

std::string pictureAddress(const IdentitySettings& settings) {
  std::string base = settings.issuer;
  while (base.ends_with('/')) base.pop_back();
  return base + settings.user.picture_path;
}

bool scopeHas(const std::string& scope, const std::string& wanted) {
  // Compares whole words, so "openid" is not found in "openidx profile", and an empty scope holds
  // nothing.
  std::istringstream words(scope);
  for (std::string word; words >> word;) {
    if (word == wanted) return true;
  }
  return false;
}

nlohmann::json accessTokenClaims(const IdentitySettings& settings, const RefreshGrant& grant,
                                 std::chrono::system_clock::time_point now) {
  return {{"iss", settings.issuer},
          {"sub", grant.subject},
          {"aud", nlohmann::json::array({grant.audience})},
          {"azp", grant.client_id},
          {"iat", epochSeconds(now)},
          {"exp", epochSeconds(now + settings.token_lifetime)},
          {"scope", grant.scope},
          {kPermissionsClaim, {{"permissions", settings.permissions}}}};
}

// The profile is the configured user's, whatever subject the grant names.
nlohmann::json idTokenClaims(const IdentitySettings& settings, const RefreshGrant& grant,
                             std::chrono::system_clock::time_point now) {
  return {{"iss", settings.issuer},
          {"sub", grant.subject},
          {"aud", grant.client_id},
          {"iat", epochSeconds(now)},
          {"exp", epochSeconds(now + settings.token_lifetime)},
          {"name", settings.user.name},
          {"given_name", settings.user.given_name},
          {"family_name", settings.user.family_name},
          {"nickname", settings.user.nickname},
          {"picture", pictureAddress(settings)},
          {"email", settings.user.email},
          {"email_verified", true}};
}

common::Result<nlohmann::json> tokenResponse(const IdentitySettings& settings, const SigningKey& key,
                                             const RefreshGrant& grant,
                                             const std::optional<std::string>& refresh_token,
                                             std::chrono::system_clock::time_point now) {
  // Both tokens get the same `now`, so their iat and exp agree; with the default lifetime exp is
  // iat + 3600, matching expires_in.
  auto access_token = signJwt(accessTokenClaims(settings, grant, now), key);
  if (!access_token) return common::fail(access_token.error());
  nlohmann::json response = {{"access_token", *access_token},
                             {"token_type", "Bearer"},
                             {"expires_in", settings.token_lifetime.count()},
                             {"scope", grant.scope}};
  if (scopeHas(grant.scope, "openid")) {
    auto id_token = signJwt(idTokenClaims(settings, grant, now), key);
    if (!id_token) return common::fail(id_token.error());
    response["id_token"] = *id_token;
  }
  // Without a refresh token the key is absent, not null.
  if (refresh_token) response["refresh_token"] = *refresh_token;
  return response;
}

}  // namespace lab
