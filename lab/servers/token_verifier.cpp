#include "lab/servers/token_verifier.h"

#include <algorithm>
#include <cctype>

#include "lab/servers/identity_settings.h"
#include "lab/servers/jwt.h"

namespace lab {
namespace {

std::unexpected<common::Error> refuse(const std::string& why) {
  return common::fail(why, common::ErrorKind::kPermission);
}

bool audienceHolds(const nlohmann::json& aud, const std::string& audience) {
  if (aud.is_string()) return aud == audience;
  return aud.is_array() && std::ranges::any_of(aud, [&](const nlohmann::json& a) { return a == audience; });
}

}  // namespace

bool Caller::maySignClients(const std::string& organisation, const std::string& network) const {
  return std::ranges::find(permissions, organisation + ":" + network + ":client:create") != permissions.end();
}

TokenVerifier::TokenVerifier(PublicKey key, std::string issuer, std::string audience, SystemNow now)
    : key_(std::move(key)), issuer_(std::move(issuer)), audience_(std::move(audience)), now_(std::move(now)) {}

common::Result<Caller> TokenVerifier::verify(const std::string& authorization) const {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return refuse("missing bearer token");
  }
  const auto claims = verifyJwt(std::string_view(authorization).substr(kScheme.size()), key_);
  if (!claims) return refuse(claims.error().message());
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  if (claims->value("iss", "") != issuer_) return refuse("token issuer is not trusted");
  if (!claims->contains("aud") || !audienceHolds(claims->at("aud"), audience_)) {
    return refuse("token audience is not this API");
  }
  if (!claims->contains("exp") || !claims->at("exp").is_number() || claims->at("exp").get<long long>() <= now) {
    return refuse("token has expired");
  }
  if (claims->contains("nbf") && (!claims->at("nbf").is_number() || claims->at("nbf").get<long long>() > now)) {
    return refuse("token is not valid yet");
  }
  if (!claims->contains("sub") || !claims->at("sub").is_string() || claims->at("sub").get<std::string>().empty()) {
    return refuse("token has no subject");
  }
  Caller caller{claims->at("sub").get<std::string>(), {}};
  if (const auto found = claims->find(kPermissionsClaim); found != claims->end() && found->is_object()) {
    if (const auto list = found->find("permissions"); list != found->end() && list->is_array()) {
      for (const auto& permission : *list) {
        if (permission.is_string()) caller.permissions.push_back(permission.get<std::string>());
      }
    }
  }
  return caller;
}

}  // namespace lab
