#include "client/services/auth/credentials_channel_client.h"

#include <fmt/format.h>

#include <ctime>

#include "client/models/iso_time.h"
#include "client/services/auth/token_response.h"
#include "client/services/vpn/platform_call.h"
#include "client/utils/app_error.h"

namespace app {

using common::module_messages::Value;
using common::module_messages::ValueList;
using common::module_messages::ValueMap;

namespace {

// A missing key and a value of another type both give an empty text, so callers that need the
// field must check it themselves.
std::string textOf(const Value& map, const char* key) {
  const Value* v = map.find(key);
  const auto* text = v != nullptr ? v->get<std::string>() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Recurses through lists and maps. A value of a kind not tested here becomes JSON null instead of
// raising an error.
nlohmann::json jsonOf(const Value& value) {
  const auto& storage = value.storage();
  if (const auto* b = std::get_if<bool>(&storage)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&storage)) return *i;
  if (const auto* d = std::get_if<double>(&storage)) return *d;
  if (const auto* s = std::get_if<std::string>(&storage)) return *s;
  if (const auto* list = std::get_if<ValueList>(&storage)) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : *list) out.push_back(jsonOf(item));
    return out;
  }
  if (const auto* map = std::get_if<ValueMap>(&storage)) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : *map) out[key] = jsonOf(item);
    return out;
  }
  return nullptr;
}

// Built outside the coroutine: GCC 12 cannot take string literals in a braced
// initializer inside one.
Value saveArgument(const AuthCredentials& credentials) {
  return Value(ValueMap{{"credentials", Value(credentialsToChannel(credentials))}});
}

}  // namespace

std::string utcIsoText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  auto frac = ms % 1000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder. For -1 ms,
  // secs is 0 and frac is -1; the correction makes them -1 and 999, which prints as
  // 1969-12-31T23:59:59.999Z.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

ValueMap credentialsToChannel(const AuthCredentials& credentials) {
  ValueList scopes;
  for (const auto& scope : credentials.scopes) scopes.emplace_back(scope);
  ValueMap map{
      {"accessToken", Value(credentials.accessToken)},
      {"tokenType", Value(credentials.tokenType)},
      {"idToken", Value(credentials.idToken)},
      {"expiresAt", Value(utcIsoText(credentials.expiresAt))},
      {"scopes", Value(std::move(scopes))},
  };
  // Without a refresh token the key is left out, not sent as null or empty text, so its presence
  // alone tells whether there is one.
  if (credentials.refreshToken) map.emplace("refreshToken", Value(*credentials.refreshToken));
  return map;
}

// Strict about the map and the expiry only. Other fields that are missing or of the wrong type are
// left empty or skipped, so a result does not prove that a token is present.
AuthCredentials credentialsFromChannel(const Value& reply) {
  if (!reply.is<ValueMap>()) throw AppError("stored credentials are not a map");
  AuthCredentials credentials;
  credentials.accessToken = textOf(reply, "accessToken");
  credentials.tokenType = textOf(reply, "tokenType");
  credentials.idToken = textOf(reply, "idToken");
  if (const Value* refresh = reply.find("refreshToken"); refresh != nullptr && refresh->is<std::string>()) {
    credentials.refreshToken = refresh->as<std::string>();
  }
  auto expires = parseIso8601(textOf(reply, "expiresAt"));
  if (!expires) throw AppError("stored credentials have no readable expiry");
  credentials.expiresAt = *expires;
  // Read from the token itself and kept beside expiresAt, which is the expiry the host stored.
  credentials.accessTokenExpiresAt = jwtExpiry(credentials.accessToken);
  if (const Value* scopes = reply.find("scopes"); scopes != nullptr && scopes->is<ValueList>()) {
    for (const auto& scope : scopes->as<ValueList>()) {
      if (scope.is<std::string>()) credentials.scopes.insert(scope.as<std::string>());
    }
  }
  // A reply without a profile map still ends with a custom_claims object, so readers can index it
  // without testing for it first.
  if (const Value* profile = reply.find("userProfile"); profile != nullptr && profile->is<ValueMap>()) {
    credentials.userProfile = jsonOf(*profile);
  }
  // The host leaves the key out when there is no custom claim.
  if (!credentials.userProfile.contains("custom_claims"))
    credentials.userProfile["custom_claims"] = nlohmann::json::object();
  return credentials;
}

// Takes its own copy, so the caller's object need not outlive the call. A failed save arrives as
// an exception, and a normal return means the host accepted it.
QCoro::Task<> CredentialsChannelClient::save(AuthCredentials credentials) {
  co_await callPlatformMethod(messenger_, kCredentialsManagerChannel, "credentialsManager#saveCredentials",
                              saveArgument(credentials));
}

QCoro::Task<AuthCredentials> CredentialsChannelClient::get() {
  // Held in a local until the conversion is done, since credentialsFromChannel reads it by
  // reference.
  Value reply =
      co_await callPlatformMethod(messenger_, kCredentialsManagerChannel, "credentialsManager#getCredentials");
  co_return credentialsFromChannel(reply);
}

QCoro::Task<> CredentialsChannelClient::clear() {
  co_await callPlatformMethod(messenger_, kCredentialsManagerChannel, "credentialsManager#clearCredentials");
}

}  // namespace app
