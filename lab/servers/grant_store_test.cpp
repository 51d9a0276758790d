/*
 * Exercises GrantStore directly with a clock the tests move by hand, so expiry is checked without
 * waiting. The cases cover single use and lifetime of codes, the revocation a repeated code
 * triggers, and revocation by subject or of everything.
 */
#include "lab/servers/grant_store.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

using namespace std::chrono_literals;

class GrantStoreTest : public ::testing::Test {
 protected:
  // Declared before store_, whose clock lambda reads it through `this`; adding to it moves the
  // store's time.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  GrantStore store_{60s, [this] { return now_; }};
  const CodeGrant grant_{"client", "http://127.0.0.1:1/callback", "aud", "openid", "challenge", "user"};
};

TEST_F(GrantStoreTest, ACodeAnswersOnceAndOnlyWithinItsLifetime) {
  const std::string code = store_.issueCode(grant_);
  const auto redeemed = store_.redeemCode(code);
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->code_challenge, "challenge");
  EXPECT_FALSE(store_.redeemCode(code));

  const std::string late = store_.issueCode(grant_);
  // One second past the 60 s lifetime, so redeemCode() drops the entry before looking it up.
  now_ += 61s;
  EXPECT_FALSE(store_.redeemCode(late));
  EXPECT_FALSE(store_.redeemCode("never issued"));
}

TEST_F(GrantStoreTest, PresentingATakenCodeAgainRevokesItsRefreshTokens) {
  const std::string code = store_.issueCode(grant_);
  ASSERT_TRUE(store_.redeemCode(code));
  const std::string from_code = store_.issueRefreshToken({"client", "aud", "openid", "user"}, code);
  // This code was never issued, so the token is tied to no entry and must survive the revocation
  // below.
  const std::string other = store_.issueRefreshToken({"client", "aud", "openid", "user"}, "another code");
  ASSERT_TRUE(store_.findRefreshToken(from_code));
  EXPECT_FALSE(store_.redeemCode(code));
  EXPECT_FALSE(store_.findRefreshToken(from_code));
  EXPECT_TRUE(store_.findRefreshToken(other));
}

TEST_F(GrantStoreTest, RevokesBySubjectOrAll) {
  const std::string mine = store_.issueRefreshToken({"client", "aud", "openid", "user"}, "");
  const std::string theirs = store_.issueRefreshToken({"client", "aud", "openid", "other"}, "");
  // The two grants differ in subject alone, so the match on it decides which token goes.
  store_.revokeSubject("user");
  EXPECT_FALSE(store_.findRefreshToken(mine));
  ASSERT_TRUE(store_.findRefreshToken(theirs));
  EXPECT_EQ(store_.findRefreshToken(theirs)->subject, "other");
  store_.revokeAll();
  EXPECT_FALSE(store_.findRefreshToken(theirs));
}

}  // namespace
}  // namespace lab
