/*
 * Checks how a token response becomes credentials, working up from base64url text through the
 * payload of a JWT and the split of its claims to the expiry and the finished record. The tests
 * build their own tokens with jwt() and pass kNow in as the current time, so each expected expiry
 * is a fixed number that does not depend on the real clock. Tables of rows run under SCOPED_TRACE,
 * which adds the row's name to a failure.
 */
#include "client/services/auth/token_response.h"

#include <gtest/gtest.h>

#include "client/utils/app_error.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Builds the three dot-separated parts of a JWT. The last part is plain text and no real
// signature, so a test that expects success also shows that decoding here does not depend on the
// signature.
std::string jwt(const nlohmann::json& payload) {
  return base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(payload.dump()) + ".signature";
}

// A whole number of seconds since the epoch, so "exp" values can be read against it: 1'800'003'600
// is one hour later and 1'800'007'200 two.
const auto kNow = std::chrono::system_clock::time_point(1'800'000'000s);

TEST(TokenResponseTest, Base64UrlRoundTripsWithAndWithoutPadding) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // Three bytes make four characters, so the rows cover each remainder: 6 bytes give 8 characters,
  // 4 give 6 with two pads dropped, and 5 give 7 with one dropped.
  const std::vector<Row> rows = {
      {"length multiple of 3 (encoded multiple of 4)", "abcdef"},
      {"two pad characters left out", "abcd"},
      {"one pad character left out", "abcde"},
      {"URL-safe characters", "\xfb\xff\xbf?>"},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string encoded = base64UrlEncode(row.bytes);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    EXPECT_EQ(encoded.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(base64UrlDecode(encoded), row.bytes);
  }
  // Pins the alphabet itself, which a round trip alone would not: the first three bytes split into
  // the six-bit values 62, 63, 62, 63, which are "-" and "_" here and "+" and "/" in plain base64.
  EXPECT_EQ(base64UrlEncode("\xfb\xff\xbf?>"), "-_-_Pz4");
  // A text already a multiple of 4 long is decoded as it is.
  EXPECT_EQ(base64UrlDecode("YWJj"), "abc");
  // The length of four is fine, so it is the "$" outside the alphabet that has to be refused.
  EXPECT_THROW(base64UrlDecode("a$bc"), AppError);
}

TEST(TokenResponseTest, JwtPayloadIsTheMiddlePartAsAnObject) {
  EXPECT_EQ(decodeJwtPayload(jwt({{"sub", "auth0|1"}}))["sub"], "auth0|1");
  EXPECT_THROW(decodeJwtPayload("no-dots"), AppError);
  // A list is valid JSON but has no claims to look up, so it fails just as text that is not JSON
  // does.
  EXPECT_THROW(decodeJwtPayload("a." + base64UrlEncode("[1,2]") + ".c"), AppError);
  EXPECT_THROW(decodeJwtPayload("a." + base64UrlEncode("not json") + ".c"), AppError);
}

TEST(TokenResponseTest, ProfileSeparatesCustomClaims) {
  const nlohmann::json payload = {
      {"sub", "auth0|1"},       {"email", "a@example.com"},
      {"email_verified", true}, {"iss", "https://login.example.com/"},
      {"exp", 1'800'003'600},   {"https://korvane.ai/permissions", {"acme:lab:client:create"}},
      {"team", "blue"}};
  const nlohmann::json profile = profileFromClaims(payload);
  EXPECT_EQ(profile["sub"], "auth0|1");
  EXPECT_EQ(profile["email"], "a@example.com");
  EXPECT_EQ(profile["email_verified"], true);
  // Token bookkeeping such as "iss" and "exp" is dropped altogether: the exact comparison of
  // "custom_claims" below would also fail if either had been moved there.
  EXPECT_FALSE(profile.contains("iss"));
  EXPECT_FALSE(profile.contains("exp"));
  EXPECT_FALSE(profile.contains("team"));
  EXPECT_EQ(profile["custom_claims"],
            (nlohmann::json{{"https://korvane.ai/permissions", {"acme:lab:client:create"}}, {"team", "blue"}}));
  // Without custom claims the entry is still there as an empty map, so a reader of the profile
  // need not test for its absence.
  EXPECT_EQ(profileFromClaims({{"sub", "x"}})["custom_claims"], nlohmann::json::object());
}

TEST(TokenResponseTest, ExpiryComesFromTheIdTokenExpWhenItIsAnInteger) {
  struct Row {
    const char* name;
    nlohmann::json payload;
    std::chrono::system_clock::time_point want;
  };
  const std::vector<Row> rows = {
      {"exp wins", {{"sub", "x"}, {"exp", 1'800'007'200}}, std::chrono::system_clock::time_point(1'800'007'200s)},
      {"exp not an integer", {{"sub", "x"}, {"exp", "soon"}}, kNow + 86400s},
      {"no exp", {{"sub", "x"}}, kNow + 86400s},
  };
  // "expires_in" is a day in each row, so the two sources cannot be confused: a usable "exp" gives
  // kNow + 7200 s, the fallback kNow + 86400 s.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json response = {{"access_token", "at"}, {"id_token", jwt(row.payload)}, {"expires_in", 86400}};
    EXPECT_EQ(credentialsFromTokenResponse(response, kNow).expiresAt, row.want);
  }
  // Neither an access token nor any source for an expiry is present, and the ID token alone does
  // not make credentials.
  EXPECT_THROW(credentialsFromTokenResponse({{"id_token", jwt({{"sub", "x"}})}}, kNow), AppError);
}

// Found by fuzzing: a huge "exp" or "expires_in" overflowed the clock, and a
// huge fractional "expires_in" did not fit an integer (undefined behaviour).
TEST(TokenResponseTest, TimesTheClockCannotHoldCountAsAbsent) {
  struct Row {
    const char* name;
    nlohmann::json exp;
    nlohmann::json expires_in;
    std::optional<std::chrono::system_clock::time_point> want;  // none: no expiry
  };
  // The clock counts ticks finer than a second in a limited integer. With 64-bit ticks of 100 ns
  // it reaches about 9.2e11 seconds either way, so -9e12 is out of range as well as the largest
  // integers.
  const std::vector<Row> rows = {
      {"huge exp falls back to expires_in", 9'223'372'036'854'775'807LL, 60, kNow + 60s},
      {"huge unsigned exp", 18'446'744'073'709'551'615ULL, 60, kNow + 60s},
      {"negative huge exp", -9'000'000'000'000LL, 60, kNow + 60s},
      {"huge expires_in", nullptr, 9'223'372'036'854'775'807LL, std::nullopt},
      {"huge fractional expires_in", nullptr, 1e300, std::nullopt},
      {"fraction is cut off", nullptr, 60.9, kNow + 60s},
      {"huge expires_in beside a usable exp", 1'800'007'200, 1e300,
       std::chrono::system_clock::time_point(1'800'007'200s)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json payload = {{"sub", "x"}};
    // A null in the row means that the ID token has no "exp" at all. The access token below gets
    // the row's value too, so it cannot supply a different expiry.
    if (!row.exp.is_null()) payload["exp"] = row.exp;
    nlohmann::json response = {{"access_token", jwt({{"exp", row.exp}})}, {"id_token", jwt(payload)},
                               {"expires_in", row.expires_in}};
    // With no usable time from either source the whole response is refused, and no credentials
    // without an expiry come back.
    if (!row.want) {
      EXPECT_THROW(credentialsFromTokenResponse(response, kNow), AppError);
      continue;
    }
    AuthCredentials credentials = credentialsFromTokenResponse(response, kNow);
    EXPECT_EQ(credentials.expiresAt, *row.want);
  }
  // Asked directly, jwtExpiry() reports an unusable "exp" as no value and does not throw, which
  // leaves room for the fallback to "expires_in".
  EXPECT_EQ(jwtExpiry(jwt({{"exp", 9'223'372'036'854'775'807LL}})), std::nullopt);
  EXPECT_EQ(jwtExpiry(jwt({{"exp", 1'800'000'060}})), kNow + 60s);
}

TEST(TokenResponseTest, RecordTakesTokensScopesAndFallbackRefreshToken) {
  nlohmann::json response = {{"access_token", "at-1"},
                             {"id_token", jwt({{"sub", "auth0|1"}, {"exp", 1'800'003'600}})},
                             {"token_type", "Bearer"},
                             {"expires_in", 3600}};
  // The response has no "refresh_token" and no "scope", so the token passed in is kept and the
  // four default scopes are filled in.
  AuthCredentials renewed = credentialsFromTokenResponse(response, kNow, "rt-old");
  EXPECT_EQ(renewed.accessToken, "at-1");
  EXPECT_EQ(renewed.tokenType, "Bearer");
  EXPECT_EQ(renewed.refreshToken, "rt-old");
  EXPECT_EQ(renewed.scopes, (std::set<std::string>{"openid", "profile", "email", "offline_access"}));
  EXPECT_EQ(renewed.subject(), "auth0|1");

  response["refresh_token"] = "rt-new";
  // Two blanks between the names must not produce an empty scope.
  response["scope"] = "openid  email";
  AuthCredentials rotated = credentialsFromTokenResponse(response, kNow, "rt-old");
  EXPECT_EQ(rotated.refreshToken, "rt-new");
  EXPECT_EQ(rotated.scopes, (std::set<std::string>{"openid", "email"}));
  response.erase("refresh_token");
  // Neither the response nor the caller gives a refresh token here, which is allowed and leaves
  // the field empty.
  EXPECT_EQ(credentialsFromTokenResponse(response, kNow).refreshToken, std::nullopt);
}

}  // namespace
}  // namespace app
