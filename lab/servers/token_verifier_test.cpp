#include "lab/servers/token_verifier.h"

#include <gtest/gtest.h>

#include "lab/servers/identity_settings.h"
#include "lab/servers/jwt.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIssuer = "https://198.51.100.81/";
constexpr const char* kAudience = "https://198.51.100.82";

long long epoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

TEST(TokenVerifier, AcceptsOnlyAValidTokenOfThisIssuerForThisApi) {
  const SigningKey key = *SigningKey::generate();
  const SigningKey stranger = *SigningKey::generate();
  const auto now = std::chrono::system_clock::now();
  const TokenVerifier verifier(key.publicKey(), kIssuer, kAudience, [&] { return now; });
  const nlohmann::json good = {{"iss", kIssuer},
                               {"sub", "lab|hx-user"},
                               {"aud", {kAudience, "https://198.51.100.81/userinfo"}},
                               {"iat", epoch(now)},
                               {"exp", epoch(now + 60s)},
                               {kPermissionsClaim, {{"permissions", {"halcyra:hx_lab:client:create", 7}}}}};
  const auto with = [&](const char* claim, const nlohmann::json& value) {
    nlohmann::json claims = good;
    claims[claim] = value;
    return claims;
  };
  const auto without = [&](const char* claim) {
    nlohmann::json claims = good;
    claims.erase(claim);
    return claims;
  };
  struct Row {
    std::string name, header;
    bool accepted;
  };
  const std::string token = *signJwt(good, key);
  const Row rows[] = {
      {"valid", "Bearer " + token, true},
      {"scheme in other case", "bearer " + token, true},
      {"audience as a text", "Bearer " + *signJwt(with("aud", kAudience), key), true},
      {"no header", "", false},
      {"no scheme", token, false},
      {"Basic scheme", "Basic " + token, false},
      {"signed by another key", "Bearer " + *signJwt(good, stranger), false},
      {"expired a second ago", "Bearer " + *signJwt(with("exp", epoch(now) - 1), key), false},
      {"expires now", "Bearer " + *signJwt(with("exp", epoch(now)), key), false},
      {"no expiry", "Bearer " + *signJwt(without("exp"), key), false},
      {"not valid yet", "Bearer " + *signJwt(with("nbf", epoch(now + 30s)), key), false},
      {"other audience", "Bearer " + *signJwt(with("aud", {"https://elsewhere"}), key), false},
      {"other issuer", "Bearer " + *signJwt(with("iss", "https://evil.example/"), key), false},
      {"no subject", "Bearer " + *signJwt(without("sub"), key), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto caller = verifier.verify(row.header);
    EXPECT_EQ(caller.has_value(), row.accepted) << (caller ? "" : caller.error().message());
    if (!caller) {
      EXPECT_TRUE(caller.error().is(common::ErrorKind::kPermission));
      EXPECT_EQ(caller.error().message().find(token), std::string::npos);
    }
  }
  const auto caller = verifier.verify("Bearer " + token);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->subject, "lab|hx-user");
  EXPECT_EQ(caller->permissions, std::vector<std::string>{"halcyra:hx_lab:client:create"});
}

TEST(TokenVerifier, PermissionNamesOrganisationAndNetwork) {
  const Caller caller{"lab|hx-user", {"halcyra:hx_lab:client:create", "halcyra:other:client:read"}};
  EXPECT_TRUE(caller.maySignClients("halcyra", "hx_lab"));
  EXPECT_FALSE(caller.maySignClients("halcyra", "other"));
  EXPECT_FALSE(caller.maySignClients("korvane", "hx_lab"));
  EXPECT_FALSE(caller.maySignClients("halcyra:hx_lab", ""));
}

}  // namespace
}  // namespace lab
