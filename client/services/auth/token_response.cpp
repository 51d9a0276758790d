/*
 * Turns a token endpoint's JSON answer into credentials. credentialsFromTokenResponse() copies the
 * texts, decodes the ID token's middle part into claims, sorts these into the profile and works
 * out two expiry times. Base64url decoding and JWT parsing raise AppError on bad input, which ends
 * the conversion for the ID token; for the access token jwtExpiry() turns the same error into "no
 * expiry known". Times from the provider pass through secondsAfter(), so an absurd number counts
 * as absent instead of overflowing the clock.
 */
#include "client/services/auth/token_response.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "client/utils/app_error.h"

namespace app {
namespace {

// Claims that are the profile's own fields or belong to the token itself,
// in the identity provider's order; all others are custom claims.
constexpr std::array<std::string_view, 31> kStandardClaims = {
    "sub", "name", "given_name", "family_name", "middle_name", "nickname", "preferred_username", "profile",
    "picture", "website", "email", "email_verified", "gender", "birthdate", "zoneinfo", "locale", "phone_number",
    "phone_number_verified", "address", "updated_at",
    "iss", "aud", "iat", "exp", "nbf", "nonce", "azp", "auth_time", "s_hash", "at_hash", "c_hash"};
// The token's own claims are not part of the profile.
constexpr std::size_t kProfileClaimCount = 20;

// A missing key and a value of another type both give an empty text, so callers cannot tell them
// apart.
std::string textOf(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The time `seconds` (a JSON number, any fraction cut off) after `base`, when
// the clock can hold it; the number is whatever the identity provider sent.
std::optional<std::chrono::system_clock::time_point> secondsAfter(std::chrono::system_clock::time_point base,
                                                                  const nlohmann::json& seconds) {
  // Well inside the clock's range of about 292 years either side of 1970.
  constexpr double kLimit = 9e9;
  const double value = seconds.get<double>();
  const double at = std::chrono::duration<double>(base.time_since_epoch()).count() + value;
  // The value and the resulting time are both checked, since either can be out of range alone. The
  // test is written as a negated "inside" so that NaN, for which comparisons are false, is refused
  // too. It must precede the cast below, which is undefined for a double that does not fit.
  if (!(std::abs(value) < kLimit && std::abs(at) < kLimit)) return std::nullopt;
  return base + std::chrono::seconds(static_cast<std::int64_t>(value));
}

}  // namespace

std::string base64UrlDecode(std::string_view text) {
  std::string standard(text);
  // Qt's default alphabet has "+" and "/" where the URL-safe one has "-" and "_". The padding is
  // restored as well: "YQ" becomes "YQ==" and decodes to "a".
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  while (standard.size() % 4 != 0) standard.push_back('=');
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(standard.data(), static_cast<qsizetype>(standard.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw AppError("invalid base64url text");
  return decoded.decoded.toStdString();
}

std::string base64UrlEncode(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

nlohmann::json decodeJwtPayload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) throw AppError("Invalid JWT format");
  const auto second = token.find('.', first + 1);
  // A second dot is optional here: "a.b" yields "b", and "a.b.c" yields "b" too, with first = 1,
  // second = 3 and a length of 3 - 1 - 1 = 1.
  const auto middle =
      token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next check.
  nlohmann::json payload = nlohmann::json::parse(base64UrlDecode(middle), nullptr, false);
  if (!payload.is_object()) throw AppError("JWT payload is not a JSON object");
  return payload;
}

nlohmann::json profileFromClaims(const nlohmann::json& payload) {
  nlohmann::json profile = nlohmann::json::object();
  nlohmann::json custom = nlohmann::json::object();
  for (const auto& [claim, value] : payload.items()) {
    auto standard = std::ranges::find(kStandardClaims, claim);
    if (standard == kStandardClaims.end()) {
      // A payload claim that is itself called "custom_claims" lands in here, so it cannot clash
      // with the key set at the end.
      custom[claim] = value;
    } else if (standard - kStandardClaims.begin() < static_cast<std::ptrdiff_t>(kProfileClaimCount)) {
      // The position in the list decides: "updated_at" at index 19 is kept, while "iss" at index
      // 20 is dropped from both objects. Reordering the list or adding to it must keep
      // kProfileClaimCount in step.
      profile[claim] = value;
    }
  }
  // Set even when there are no custom claims, so readers find an object under this key.
  profile["custom_claims"] = std::move(custom);
  return profile;
}

std::optional<std::chrono::system_clock::time_point> jwtExpiry(std::string_view token) {
  // Stricter than decodeJwtPayload(), which makes do with one dot. An access token may be an
  // opaque text, and that is not an error.
  if (std::ranges::count(token, '.') != 2) return std::nullopt;
  nlohmann::json payload;
  try {
    payload = decodeJwtPayload(token);
  } catch (const AppError&) {
    return std::nullopt;
  }
  auto exp = payload.find("exp");
  if (exp == payload.end() || !exp->is_number_integer()) return std::nullopt;
  return secondsAfter(std::chrono::system_clock::time_point(), *exp);
}

std::set<std::string> splitScopes(std::string_view scopes) {
  std::set<std::string> out;
  std::size_t pos = 0;
  while (pos < scopes.size()) {
    auto end = scopes.find(' ', pos);
    if (end == std::string_view::npos) end = scopes.size();
    // Skips the empty pieces that leading, trailing or doubled blanks leave: " openid  email"
    // gives just "openid" and "email".
    if (end > pos) out.emplace(scopes.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

AuthCredentials credentialsFromTokenResponse(const nlohmann::json& response, std::chrono::system_clock::time_point now,
                                             std::optional<std::string> fallback_refresh_token) {
  AuthCredentials credentials;
  credentials.idToken = textOf(response, "id_token");
  credentials.accessToken = textOf(response, "access_token");
  credentials.tokenType = textOf(response, "token_type");
  auto scope = response.find("scope");
  // An answer without a text "scope" counts as granting kAuthScopes; an empty text is taken at its
  // word and gives no scopes.
  credentials.scopes =
      splitScopes(scope != response.end() && scope->is_string() ? scope->get<std::string>() : std::string(kAuthScopes));
  auto refresh = response.find("refresh_token");
  credentials.refreshToken = refresh != response.end() && refresh->is_string() ? refresh->get<std::string>()
                                                                               : std::move(fallback_refresh_token);

  // A missing ID token is an empty text by now, which has no dot and therefore raises here.
  const nlohmann::json payload = decodeJwtPayload(credentials.idToken);
  credentials.userProfile = profileFromClaims(payload);

  auto exp = payload.find("exp");
  auto expires_in = response.find("expires_in");
  const auto by_exp = exp != payload.end() && exp->is_number_integer()
                          ? secondsAfter(std::chrono::system_clock::time_point(), *exp)
                          : std::nullopt;
  const auto by_lifetime =
      expires_in != response.end() && expires_in->is_number() ? secondsAfter(now, *expires_in) : std::nullopt;
  // The ID token's own expiry wins even when "expires_in" would end sooner; the lifetime only
  // steps in when "exp" is absent, no integer or out of range.
  if (by_exp) {
    credentials.expiresAt = *by_exp;
  } else if (by_lifetime) {
    credentials.expiresAt = *by_lifetime;
  } else {
    throw AppError("token response has no expiry");
  }
  credentials.accessTokenExpiresAt = jwtExpiry(credentials.accessToken);
  // Keeps the earlier time. With `now` at 1000 and "expires_in" 3600 the lifetime ends at 4600: an
  // "exp" of 5000 is replaced by 4600, one of 4000 stays. An opaque token takes 4600, and without
  // a usable lifetime the token's own value, possibly none, remains.
  if (by_lifetime && (!credentials.accessTokenExpiresAt || *by_lifetime < *credentials.accessTokenExpiresAt)) {
    credentials.accessTokenExpiresAt = by_lifetime;
  }
  return credentials;
}

}  // namespace app
