#include "client/services/auth/credentials_channel_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "client/services/auth/auth0_client.h"
#include "client/services/auth/auth_test_support.h"
#include "client/services/vpn/platform_call.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class CredentialsChannelClientTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::coreApp(); }

  static AuthCredentials sample() {
    AuthCredentials c;
    // "team" is the claim the tests expect back under custom_claims, while "email" must appear at
    // the top of the profile.
    c.idToken = testing::idToken({{"sub", "auth0|1"}, {"email", "a@example.com"}, {"team", "blue"}});
    c.accessToken = "access-1";
    c.refreshToken = "refresh-1";
    // The odd 123 ms show that the expiry keeps its milliseconds on the way through the ISO text.
    c.expiresAt = std::chrono::system_clock::time_point(1'800'000'000'123ms);
    c.scopes = {"openid", "profile", "email", "offline_access"};
    c.tokenType = "Bearer";
    return c;
  }

  common::module_messages::Messenger messenger_;
  testing::HostCredentials host_{messenger_.hostSide()};
  CredentialsChannelClient store_{messenger_.clientSide()};
};

TEST_F(CredentialsChannelClientTest, ExpiryCrossesAsIsoUtcText) {
  EXPECT_EQ(utcIsoText(std::chrono::system_clock::time_point(1'800'000'000'123ms)), "2027-01-15T08:00:00.123Z");
  EXPECT_EQ(credentialsToChannel(sample()).at("expiresAt"), common::module_messages::Value("2027-01-15T08:00:00.123Z"));
}

TEST_F(CredentialsChannelClientTest, SavedCredentialsComeBackWithTheProfileOfTheIdToken) {
  test_support::wait(store_.save(sample()));
  AuthCredentials got = test_support::wait(store_.get());
  EXPECT_EQ(got.accessToken, "access-1");
  EXPECT_EQ(got.refreshToken, "refresh-1");
  EXPECT_EQ(got.idToken, sample().idToken);
  EXPECT_EQ(got.expiresAt, sample().expiresAt);
  EXPECT_EQ(got.scopes, sample().scopes);
  EXPECT_EQ(got.tokenType, "Bearer");
  EXPECT_EQ(got.subject(), "auth0|1");
  EXPECT_EQ(got.userProfile["email"], "a@example.com");
  EXPECT_EQ(got.userProfile["custom_claims"], (nlohmann::json{{"team", "blue"}}));
}

TEST_F(CredentialsChannelClientTest, WithoutRefreshTokenNoneComesBack) {
  AuthCredentials c = sample();
  c.refreshToken.reset();
  c.idToken = testing::idToken({{"sub", "auth0|2"}});
  test_support::wait(store_.save(c));
  AuthCredentials got = test_support::wait(store_.get());
  EXPECT_FALSE(got.refreshToken.has_value());
  EXPECT_EQ(got.userProfile["custom_claims"], nlohmann::json::object());
}

TEST_F(CredentialsChannelClientTest, NothingStoredIsAKnownCredentialError) {
  test_support::wait(store_.save(sample()));
  test_support::wait(store_.clear());
  try {
    test_support::wait(store_.get());
    FAIL() << "credentials after clear";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "GetError");
    EXPECT_TRUE(isKnownCredentialError(e.what()));
  }
  EXPECT_FALSE(isKnownCredentialError("PlatformException(SaveError, Failed to save credentials)"));
  EXPECT_TRUE(isKnownCredentialError("RENEW_FAILED: refresh-token grant returned 403"));
}

TEST_F(CredentialsChannelClientTest, RepliesWithoutReadableExpiryAreRefused) {
  using common::module_messages::Value;
  using common::module_messages::ValueMap;
  EXPECT_THROW(credentialsFromChannel(Value("text")), AppError);
  EXPECT_THROW(credentialsFromChannel(Value(ValueMap{{"expiresAt", Value("tomorrow")}})), AppError);
}

}  // namespace
}  // namespace app
