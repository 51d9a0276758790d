/*
 * Checks signing and verification as a round trip, then feeds verifyJwt tokens that must fail, and
 * last looks at the key's JWK form. The tests share two generated RSA keys: key_ signs, and other_
 * is the key that must not match.
 */
#include "lab/servers/jwt.h"

#include <gtest/gtest.h>

#include "lab/servers/base64url.h"

namespace lab {
namespace {

class JwtTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests don't each generate RSA keys; they must leave the
  // shared keys unchanged.
  static void SetUpTestSuite() {
    key_ = new SigningKey(*SigningKey::generate());
    other_ = new SigningKey(*SigningKey::generate());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static SigningKey* key_;
  static SigningKey* other_;
};

SigningKey* JwtTest::key_ = nullptr;
SigningKey* JwtTest::other_ = nullptr;

TEST_F(JwtTest, SignedClaimsVerifyWithThePublicKeyAndNamedKeyId) {
  const nlohmann::json claims = {{"sub", "lab|hx-user"}, {"n", 1}};
  const auto token = signJwt(claims, *key_);
  ASSERT_TRUE(token) << token.error().message();
  const auto verified = verifyJwt(*token, key_->publicKey());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(*verified, claims);
  const auto header = nlohmann::json::parse(*base64UrlDecode(token->substr(0, token->find('.'))));
  EXPECT_EQ(header, (nlohmann::json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", key_->keyId()}}));
  // The same valid token must fail against a key that did not sign it.
  EXPECT_FALSE(verifyJwt(*token, other_->publicKey()));
}

TEST_F(JwtTest, RefusesForgeriesAndMalformedTokens) {
  const std::string token = *signJwt({{"sub", "lab|hx-user"}}, *key_);
  const std::string header = token.substr(0, token.find('.'));
  const std::string signature = token.substr(token.rfind('.') + 1);
  // The rows below join this payload to a genuine header and signature, so "payload changed"
  // passes the form and algorithm checks and fails only at the signature.
  const std::string forged_payload = base64UrlEncode(R"({"sub":"lab|admin"})");
  // Tokens with this header or the HS256 one are refused at the algorithm check, before their
  // signature is looked at.
  const std::string none_header = base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  const std::string hs256_header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  struct Row {
    std::string name, token;
  };
  const Row rows[] = {
      {"payload changed", header + "." + forged_payload + "." + signature},
      {"alg none, no signature", none_header + "." + forged_payload + "."},
      {"alg HS256", hs256_header + "." + forged_payload + "." + signature},
      {"two parts", header + "." + forged_payload},
      {"four parts", token + ".x"},
      {"signature not base64url", token + "!"},
      {"empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto verified = verifyJwt(row.token, key_->publicKey());
    ASSERT_FALSE(verified);
    // The kind matters too: a bad token must not look like an OpenSSL failure, which has no
    // kInvalid.
    EXPECT_TRUE(verified.error().is(common::ErrorKind::kInvalid));
  }
}

TEST_F(JwtTest, JwkCarriesTheModulusAndExponentOfTheKey) {
  const nlohmann::json jwk = key_->jwk();
  EXPECT_EQ(jwk["kty"], "RSA");
  EXPECT_EQ(jwk["alg"], "RS256");
  EXPECT_EQ(jwk["kid"], key_->keyId());
  EXPECT_EQ(jwk["e"], "AQAB");
  // 256 bytes are a 2048-bit modulus, with no leading zero byte.
  EXPECT_EQ(base64UrlDecode(jwk["n"].get<std::string>())->size(), 256u);
  EXPECT_NE(jwk["n"], other_->jwk()["n"]);
}

}  // namespace
}  // namespace lab
