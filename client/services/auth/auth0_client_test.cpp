/*
 * Drives Auth0Client through sign-in, renewal, start-up and sign-out against fakes for the
 * browser, the token endpoint and the host's credentials store. The fixture joins them: the client
 * and the test's own store client talk to the same host over one messenger, so a test can plant
 * credentials before a call and read them back after it. A fake browser receives the address the
 * client opens and answers with callback requests, whose code then shows up in the forms the token
 * endpoint recorded. Time comes from a fixed clock, which makes the renewal limits exact. The
 * callback port is a fixed one, so two runs at once on one machine can disturb each other.
 */
#include "client/services/auth/auth0_client.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QWidget>

#include "client/app/window_setup.h"
#include "client/services/auth/auth_test_support.h"
#include "client/services/auth/fake_identity_provider.h"
#include "client/services/auth/pkce.h"
#include "client/services/registration/registration_api_client.h"
#include "client/services/registration/test_support.h"
#include "client/services/storage/memory_stores.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrowser;
using testing::queryValue;

const Auth0Settings kSettings{"login.example.com", "ClientId0123456789abcdefABCDEF01", "https://api.example.com/"};
// Used both in the callback and in the search through the log, so it has to be a text that no
// ordinary log line would contain.
constexpr char kCode[] = "code-7f3a9c";

// The "exp" claim of a JWT counts whole seconds since the epoch, so this serves both to build
// tokens and to compare expiry times without their fractions.
std::int64_t epochSecs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Members are built in the order they are declared and destroyed in reverse. The host side and the
// store client both use the messenger, so they must stay below it.
class Auth0ClientTest : public ::testing::Test {
 protected:
  // The options keep a reference to the browser and a pointer to the fixture, so the browser has
  // to be declared before the client in each test. The 30 s limit replaces the default of 30
  // minutes, so that a lost callback fails the test instead of hanging it.
  std::unique_ptr<Auth0Client> makeClient(FakeBrowser& browser, std::chrono::milliseconds sign_in_wait = 30s) {
    Auth0ClientOptions options;
    options.endpoint = endpoint_.base();
    options.openBrowser = [&browser](const QUrl& address) { browser.open(address); };
    options.bringWindowForward = [this] { bringWindowForward(window_); };
    options.now = [this] { return now_; };
    options.signInWait = sign_in_wait;
    return std::make_unique<Auth0Client>(kSettings, messenger_.clientSide(), QSslConfiguration::defaultConfiguration(),
                                         options);
  }

  // A token response whose ID token expires an hour from the test's now.
  std::string tokenResponse(bool with_refresh_token) const {
    // The two lifetimes differ on purpose: "expires_in" says 86400 s (24 h) while the ID token's
    // "exp" is one hour ahead. A stored expiry of one hour therefore shows that it came from the
    // ID token.
    nlohmann::json body = {{"access_token", "access-xyz-1"},
                           {"id_token", testing::idToken({{"sub", "auth0|42"},
                                                          {"email", "kim@example.com"},
                                                          {"exp", epochSecs(now_ + 1h)},
                                                          {"https://korvane.ai/roles", {"user"}}})},
                           {"token_type", "Bearer"},
                           {"expires_in", 86400},
                           {"scope", "openid profile email offline_access"}};
    if (with_refresh_token) body["refresh_token"] = "refresh-xyz-1";
    return body.dump();
  }

  // Writes through the fixture's own store client, behind the back of the client under test. A
  // negative `expires_in` plants credentials that have already expired. The default access token
  // is no JWT and so carries no expiry of its own, which leaves `expiresAt` alone to decide about
  // renewal.
  void storeCredentials(std::chrono::seconds expires_in, std::optional<std::string> refresh_token,
                        std::string access_token = "access-old") {
    AuthCredentials c;
    c.idToken = testing::idToken({{"sub", "auth0|42"}});
    c.accessToken = std::move(access_token);
    c.refreshToken = std::move(refresh_token);
    c.expiresAt = now_ + expires_in;
    c.scopes = splitScopes(kAuthScopes);
    c.tokenType = "Bearer";
    test_support::wait(store_.save(c));
  }
  // The store reports missing credentials by raising PlatformException, so that is the "no" answer
  // here. An exception of an unrelated type passes through and fails the test rather than being
  // taken for an empty store.
  bool somethingStored() {
    try {
      test_support::wait(store_.get());
      return true;
    } catch (const PlatformException&) {
      return false;
    }
  }

  // Builds a browser that calls back once with the state copied from the address it was given, as
  // a real provider would. The argument is appended right after the state, so it must be empty or
  // start with "&". The lambda holds its own copy because it runs long after this function has
  // returned.
  static FakeBrowser::Visits callbackWith(std::string query_after_state) {
    return [query_after_state](const QUrl& opened) {
      return std::vector<std::string>{"/callback?state=" + queryValue(opened, "state") + query_after_state};
    };
  }

  // First, so the application exists before the window.
  QApplication& app_ = test_support::offscreenApp();
  testing::LogCapture log_;
  // Whole seconds, as the stored expiry keeps milliseconds only.
  std::chrono::system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  QWidget window_;
  common::module_messages::Messenger messenger_;
  testing::HostCredentials host_{messenger_.hostSide()};
  CredentialsChannelClient store_{messenger_.clientSide()};
  testing::FakeTokenEndpoint endpoint_;
};

// Follows one sign-in from the opened address through the token request to the stored credentials,
// the page shown in the browser and the log.
TEST_F(Auth0ClientTest, SignInRunsThePkceFlowAndStoresTheCredentials) {
  endpoint_.answer(200, tokenResponse(true));
  FakeBrowser browser(callbackWith(std::string("&code=") + kCode));
  auto client = makeClient(browser);
  test_support::wait(client->login());

  ASSERT_TRUE(std::holds_alternative<AuthAuthorized>(client->authState())) << log_.lines().back();
  const auto& profile = std::get<AuthAuthorized>(client->authState()).profile;
  EXPECT_EQ(profile["sub"], "auth0|42");
  // Compares the whole object, so a standard claim such as "email" or "exp" slipping in among the
  // custom ones would fail here as well.
  EXPECT_EQ(profile["custom_claims"], (nlohmann::json{{"https://korvane.ai/roles", {"user"}}}));
  EXPECT_EQ(client->currentAccessToken(), "access-xyz-1");

  ASSERT_EQ(browser.opened.size(), 1u);
  const QUrl& authorize = browser.opened[0];
  EXPECT_EQ(authorize.path(), "/authorize");
  EXPECT_EQ(queryValue(authorize, "response_type"), "code");
  EXPECT_EQ(queryValue(authorize, "client_id"), kSettings.auth0ClientId);
  EXPECT_EQ(queryValue(authorize, "redirect_uri"), "http://127.0.0.1:41415/callback");
  EXPECT_EQ(queryValue(authorize, "audience"), "https://api.example.com/");
  EXPECT_EQ(queryValue(authorize, "scope"), "openid profile email offline_access");
  EXPECT_EQ(queryValue(authorize, "code_challenge_method"), "S256");
  EXPECT_EQ(queryValue(authorize, "prompt"), "select_account");
  // The state differs from one sign-in to the next, so only its length can be checked.
  EXPECT_GE(queryValue(authorize, "state").size(), 32u);

  auto forms = endpoint_.forms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]["grant_type"], "authorization_code");
  EXPECT_EQ(forms[0]["client_id"], kSettings.auth0ClientId);
  EXPECT_EQ(forms[0]["code"], kCode);
  EXPECT_EQ(forms[0]["redirect_uri"], "http://127.0.0.1:41415/callback");
  EXPECT_EQ(forms[0]["audience"], "https://api.example.com/");
  // Ties the two requests together: hashing the verifier sent to the token endpoint must give the
  // challenge sent earlier in the browser address. A provider refuses the exchange when they do
  // not match.
  EXPECT_EQ(pkceChallenge(forms[0]["code_verifier"]), queryValue(authorize, "code_challenge"));

  AuthCredentials stored = test_support::wait(store_.get());
  EXPECT_EQ(stored.accessToken, "access-xyz-1");
  EXPECT_EQ(stored.refreshToken, "refresh-xyz-1");
  // One hour, from the ID token, and not the 24 hours that "expires_in" announces.
  EXPECT_EQ(epochSecs(stored.expiresAt), epochSecs(now_ + 1h));

  // login() can finish before the fake browser has read its page, so the event loop has to run
  // until the page is there.
  ASSERT_TRUE(test_support::pumpUntil([&] { return !browser.pages().empty(); }));
  EXPECT_NE(browser.pages()[0].find("<title>Done</title>"), std::string::npos);
  EXPECT_NE(browser.pages()[0].find("Authentication complete."), std::string::npos);
  // A QWidget starts hidden, so being visible proves that the bringWindowForward option was
  // called.
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(log_.contains("Received auth callback"));
  EXPECT_TRUE(log_.contains("Authorization successful. Received Access token."));
  // "eyJ" is how a JWT begins when its header is compact JSON, since that is the base64url form of
  // an opening brace, a quote and a letter such as "a". It catches an ID token in the log whatever
  // its claims are.
  for (const char* secret : {kCode, "access-xyz-1", "refresh-xyz-1", "eyJ"}) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(log_.contains(secret));
  }
}

// Sends a wrong path, then a wrong state with a code of its own, then the genuine callback. Just
// one exchange may follow, and it must carry the genuine code.
TEST_F(Auth0ClientTest, CallbacksWithAnotherStateOrPathAreIgnored) {
  endpoint_.answer(200, tokenResponse(true));
  FakeBrowser browser([](const QUrl& opened) {
    return std::vector<std::string>{"/favicon.ico", "/callback?state=forged&code=evil-code",
                                    "/callback?state=" + queryValue(opened, "state") + "&code=" + kCode};
  });
  auto client = makeClient(browser);
  test_support::wait(client->login());
  ASSERT_TRUE(std::holds_alternative<AuthAuthorized>(client->authState()));
  auto forms = endpoint_.forms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]["code"], kCode);
  ASSERT_TRUE(test_support::pumpUntil([&] { return browser.pages().size() == 3; }));
  EXPECT_EQ(browser.pages()[0], "<no answer>");
  // The page is no sign that a callback was accepted: the completion text is expected on the
  // second page too. What tells the callbacks apart is the code in the recorded form.
  EXPECT_NE(browser.pages()[1].find("Authentication complete."), std::string::npos);
  EXPECT_TRUE(log_.contains("Received request to unknown path: /favicon.ico"));
}

// The provider's own description becomes the error text as it stands, once URL-decoded, and
// without a code the token endpoint is not asked at all.
TEST_F(Auth0ClientTest, ACallbackWithoutCodeEndsInTheProvidersErrorAndTheNextSignInAsksForLogin) {
  FakeBrowser browser(callbackWith("&error=access_denied&error_description=User%20is%20blocked"));
  auto client = makeClient(browser);
  test_support::wait(client->login());
  EXPECT_EQ(client->authState(), AuthState(AuthError{"User is blocked"}));
  EXPECT_TRUE(log_.contains("Authorization failed. No authentication code received for given user."));
  EXPECT_TRUE(endpoint_.forms().empty());

  // This browser never calls back, so each login() runs until its 200 ms limit and ends in the
  // general error text, there being no description to show. The prompt is remembered per client,
  // which is why the same client signs in twice: the second address, at index 1, must ask for
  // "login" instead of "select_account".
  FakeBrowser silent([](const QUrl&) { return std::vector<std::string>{}; });
  auto waiting = makeClient(silent, 200ms);
  test_support::wait(waiting->login());
  EXPECT_EQ(waiting->authState(),
            AuthState(AuthError{
                "Authorization Error: The user you are trying to log in with does not have access to this system."}));
  test_support::wait(waiting->login());
  ASSERT_EQ(silent.opened.size(), 2u);
  EXPECT_EQ(queryValue(silent.opened[1], "prompt"), "login");
}

// Starts from a working session, loaded by init(), to show that a failed new sign-in also removes
// the old one, both the token in memory and the stored credentials.
TEST_F(Auth0ClientTest, FailedExchangeIsAnAuthorizationErrorAndClearsTheStore) {
  storeCredentials(2h, "refresh-old");
  endpoint_.answer(403, R"({"error":"invalid_grant"})");
  FakeBrowser browser(callbackWith(std::string("&code=") + kCode));
  auto client = makeClient(browser);
  test_support::wait(client->init());
  ASSERT_EQ(client->currentAccessToken(), "access-old");
  test_support::wait(client->login());
  EXPECT_FALSE(client->currentAccessToken().has_value()) << "the cleared session's token stays behind";
  EXPECT_EQ(client->authState(), AuthState(AuthError{"Authorization Error: Failed to exchange auth code for tokens"}));
  EXPECT_TRUE(
      log_.contains(R"(Failed to exchange auth code for tokens. Status: 403, Body: {"error":"invalid_grant"})"));
  EXPECT_TRUE(log_.contains("Authorization exception: Failed to exchange auth code for tokens"));
  EXPECT_FALSE(somethingStored());
}

// The port is taken before the client starts. The second server fails on the same port just to
// obtain the system's wording of the bind error, which varies by platform and so is not written
// out here.
TEST_F(Auth0ClientTest, BusyCallbackPortIsAnAuthorizationErrorWithTheBindError) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, kAuthCallbackPort));
  QTcpServer probe;
  ASSERT_FALSE(probe.listen(QHostAddress::LocalHost, kAuthCallbackPort));
  FakeBrowser browser(callbackWith(""));
  auto client = makeClient(browser);
  test_support::wait(client->login());
  EXPECT_EQ(client->authState(), AuthState(AuthError{"Authorization Error: " + probe.errorString().toStdString()}));
  // The listener has to be up before the browser opens; otherwise the user could finish signing in
  // with nothing there to receive the callback.
  EXPECT_TRUE(browser.opened.empty());
}

TEST_F(Auth0ClientTest, NoBrowserIsAnAuthorizationErrorAndFreesThePort) {
  Auth0ClientOptions options;
  options.endpoint = endpoint_.base();
  options.openBrowser = [](const QUrl& address) {
    // Dropping the query keeps the state and the challenge out of the error text, so the expected
    // message ends in "/authorize".
    throw AppError("Could not launch browser for " + address.toString(QUrl::RemoveQuery).toStdString());
  };
  Auth0Client client(kSettings, messenger_.clientSide(), QSslConfiguration::defaultConfiguration(), options);
  test_support::wait(client.login());
  EXPECT_EQ(client.authState(), AuthState(AuthError{"Authorization Error: Could not launch browser for " +
                                                    endpoint_.base().toString().toStdString() + "/authorize"}));
  QTcpServer after;
  // Listening succeeds straight after login() returns, with no event loop run in between, so the
  // port must already be free by then.
  EXPECT_TRUE(after.listen(QHostAddress::LocalHost, kAuthCallbackPort));
}

// Brackets the 60 s margin from both sides: with 61 s left the stored token is returned and no
// request is made, with 59 s left it is renewed. The fixed clock keeps the two cases from drifting
// into each other on a slow machine.
TEST_F(Auth0ClientTest, CredentialsAreRenewedOnlyWithinTheLastMinute) {
  FakeBrowser browser(callbackWith(""));
  auto client = makeClient(browser);
  storeCredentials(61s, "refresh-old");
  AuthCredentials fresh = test_support::wait(client->getCredentials());
  EXPECT_EQ(fresh.accessToken, "access-old");
  EXPECT_EQ(client->currentAccessToken(), "access-old");
  EXPECT_TRUE(endpoint_.forms().empty());

  storeCredentials(59s, "refresh-old");
  // This response has no refresh token, as happens with providers that do not rotate them. The old
  // one must then be kept, or the next renewal would have nothing to send.
  endpoint_.answer(200, tokenResponse(false));
  AuthCredentials renewed = test_support::wait(client->getCredentials());
  EXPECT_EQ(renewed.accessToken, "access-xyz-1");
  EXPECT_EQ(renewed.refreshToken, "refresh-old");
  EXPECT_EQ(epochSecs(renewed.expiresAt), epochSecs(now_ + 1h));
  EXPECT_EQ(client->currentAccessToken(), "access-xyz-1");
  auto forms = endpoint_.forms();
  ASSERT_EQ(forms.size(), 1u);
  // Comparing the whole form also rules out extra fields; the audience, for one, is sent with the
  // code exchange but not with a renewal.
  EXPECT_EQ(forms[0], (testing::Form{{"grant_type", "refresh_token"},
                                     {"client_id", kSettings.auth0ClientId},
                                     {"refresh_token", "refresh-old"},
                                     {"scope", "openid profile email offline_access"}}));
  AuthCredentials stored = test_support::wait(store_.get());
  EXPECT_EQ(stored.refreshToken, "refresh-old");
  EXPECT_EQ(stored.accessToken, "access-xyz-1");
  EXPECT_TRUE(log_.contains("Renewal stored. New expiresAt="));
}

// Both calls are made before either is waited for, so the second arrives while the first is still
// under way. Where refresh tokens are rotated, a second grant with the same token could be
// refused, which is why they must share one.
TEST_F(Auth0ClientTest, RenewalsAskedTogetherShareOneGrant) {
  FakeBrowser browser(callbackWith(""));
  auto client = makeClient(browser);
  storeCredentials(10s, "refresh-old");
  endpoint_.answer(200, tokenResponse(true));
  auto first = client->getCredentials();
  auto second = client->getCredentials();
  EXPECT_EQ(test_support::wait(std::move(first)).accessToken, "access-xyz-1");
  EXPECT_EQ(test_support::wait(std::move(second)).accessToken, "access-xyz-1");
  EXPECT_EQ(endpoint_.forms().size(), 1u);
}

// Each row stores credentials that expired 5 s ago, which forces a renewal. The texts matter to
// callers: isKnownCredentialError has to recognise each of them as a mere need to sign in again.
TEST_F(Auth0ClientTest, CredentialsThatCannotBeRenewedRaiseKnownErrors) {
  FakeBrowser browser(callbackWith(""));
  auto client = makeClient(browser);
  struct Row {
    const char* name;
    std::optional<std::string> refresh_token;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no refresh token", std::nullopt, "NO_REFRESH_TOKEN: stored credentials cannot be renewed"},
      {"empty refresh token", "", "NO_REFRESH_TOKEN: stored credentials cannot be renewed"},
      {"grant refused", "refresh-revoked", "RENEW_FAILED: refresh-token grant returned 401"},
  };
  // Only the last row's text carries this status; the other two name the missing refresh token
  // instead of a failed grant.
  endpoint_.answer(401, R"({"error":"invalid_grant"})");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    storeCredentials(-5s, row.refresh_token);
    try {
      test_support::wait(client->getCredentials());
      // Without this a call that returned normally would skip the checks in the handler and let
      // the row pass.
      ADD_FAILURE() << "renewed";
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), row.want);
      EXPECT_TRUE(isKnownCredentialError(e.what()));
    }
  }
  EXPECT_FALSE(log_.contains("refresh-revoked"));
}

// Covers three outcomes of init(): an empty store gives the unauthorised state, usable credentials
// the authorised one, and a store that cannot answer the error state.
TEST_F(Auth0ClientTest, InitReadsTheSessionFromTheStore) {
  FakeBrowser browser(callbackWith(""));
  auto nothing = makeClient(browser);
  test_support::wait(nothing->init());
  EXPECT_EQ(nothing->authState(), AuthState(AuthUnauthorized{}));

  storeCredentials(2h, "refresh-old");
  auto stored = makeClient(browser);
  test_support::wait(stored->init());
  ASSERT_TRUE(std::holds_alternative<AuthAuthorized>(stored->authState()));
  EXPECT_EQ(std::get<AuthAuthorized>(stored->authState()).profile["sub"], "auth0|42");
  EXPECT_EQ(stored->currentAccessToken(), "access-old");

  // Nothing is attached to the host side of this messenger, so the store call itself fails. That
  // must not look like an empty store, because the credentials may still be there.
  common::module_messages::Messenger bare;
  Auth0Client without_host(kSettings, bare.clientSide(), QSslConfiguration::defaultConfiguration());
  test_support::wait(without_host.init());
  ASSERT_TRUE(std::holds_alternative<AuthError>(without_host.authState()));
  EXPECT_NE(std::get<AuthError>(without_host.authState()).message.find("MissingPluginException"), std::string::npos);
}

// The sign-out callback needs no state, so a bare "/callback" is enough to end the wait. The ID
// token in the address is the one storeCredentials saved, by which the provider knows whose
// session to end.
TEST_F(Auth0ClientTest, SignOutEndsTheBrowserSessionThenClearsTheStore) {
  storeCredentials(2h, "refresh-old");
  FakeBrowser browser([](const QUrl&) { return std::vector<std::string>{"/callback"}; });
  auto client = makeClient(browser);
  test_support::wait(client->init());
  test_support::wait(client->logout(false));
  EXPECT_EQ(client->authState(), AuthState(AuthUnauthorized{}));
  EXPECT_FALSE(client->currentAccessToken().has_value());
  EXPECT_FALSE(somethingStored());
  ASSERT_EQ(browser.opened.size(), 1u);
  const QUrl& address = browser.opened[0];
  EXPECT_EQ(address.path(), "/oidc/logout");
  EXPECT_EQ(queryValue(address, "id_token_hint"), testing::idToken({{"sub", "auth0|42"}}));
  EXPECT_EQ(queryValue(address, "post_logout_redirect_uri"), "http://127.0.0.1:41415/callback");
  EXPECT_EQ(queryValue(address, "client_id"), kSettings.auth0ClientId);
  ASSERT_TRUE(test_support::pumpUntil([&] { return !browser.pages().empty(); }));
  EXPECT_NE(browser.pages()[0].find("<title>Signed Out</title>"), std::string::npos);

  // Local sign-out, and sign-out with nothing stored, need no browser.
  storeCredentials(2h, "refresh-old");
  test_support::wait(client->logout(true));
  test_support::wait(client->logout(false));
  // Still the one address from the first sign-out: the local one skips the browser, and the one
  // after it finds the store already empty and has no ID token to send.
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_FALSE(somethingStored());
}

// Whichever way the browser step fails, logout() must not raise and the credentials must be gone.
// No address is recorded in either row, but for different reasons: in the first the launcher
// throws, in the second the taken port stops the client before it gets to a launcher that would
// have worked.
TEST_F(Auth0ClientTest, SignOutClearsTheCredentialsWhenTheBrowserStepFails) {
  struct Row {
    const char* name;
    bool hold_port;
    bool browser_works;
  };
  const std::vector<Row> rows = {
      {"no browser", false, false},
      {"callback port taken", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    storeCredentials(2h, "refresh-old");
    // Declared inside the loop so that the port is released at the end of each row. It listens
    // only where the row asks for it.
    QTcpServer holder;
    if (row.hold_port) {
      ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, kAuthCallbackPort));
    }
    Auth0ClientOptions options;
    options.endpoint = endpoint_.base();
    std::vector<QUrl> opened;
    options.openBrowser = [&](const QUrl& address) {
      if (!row.browser_works) throw AppError("Could not launch browser for " + address.toString().toStdString());
      opened.push_back(address);
    };
    options.signOutWait = 200ms;
    Auth0Client client(kSettings, messenger_.clientSide(), QSslConfiguration::defaultConfiguration(), options);
    test_support::wait(client.init());
    ASSERT_TRUE(isAuthorized(client.authState()));
    EXPECT_NO_THROW(test_support::wait(client.logout(false)));
    EXPECT_EQ(client.authState(), AuthState(AuthUnauthorized{}));
    EXPECT_FALSE(client.currentAccessToken().has_value());
    EXPECT_FALSE(somethingStored());
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log_.contains("Browser sign-out failed: "));
  }
}

// The session itself has 2 h left in every row, so only the access token's own "exp" can cause a
// renewal. With 30 s left it falls inside the 60 s margin and is renewed; with 2 h left it is
// returned as it is.
TEST_F(Auth0ClientTest, AnAccessTokenKnownToExpireIsRenewedThoughTheSessionLivesOn) {
  FakeBrowser browser(callbackWith(""));
  auto client = makeClient(browser);
  endpoint_.answer(200, tokenResponse(true));
  struct Row {
    const char* name;
    std::chrono::seconds access_token_left;
    bool renewed;
  };
  const std::vector<Row> rows = {
      {"expired a while ago", -10s, true},
      {"expires within the minute", 30s, true},
      {"lives as long as the session", 2h, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The endpoint keeps its forms across rows, so each row counts from where the last one
    // stopped.
    const auto before = endpoint_.forms().size();
    storeCredentials(2h, "refresh-old", testing::idToken({{"sub", "auth0|42"}, {"exp", epochSecs(now_ + row.access_token_left)}}));
    AuthCredentials got = test_support::wait(client->getCredentials());
    EXPECT_EQ(endpoint_.forms().size() - before, row.renewed ? 1u : 0u);
    EXPECT_EQ(got.accessToken == "access-xyz-1", row.renewed);
    // Holds for the renewed rows as well: "access-xyz-1" is no JWT, and a token whose expiry
    // cannot be read does not count as expired.
    EXPECT_FALSE(got.accessTokenExpiredBy(now_));
  }
}

// Checks the whole path from a caller's side: the registration client gets its token through the
// shared Auth0Client, so the expired one is renewed before the request leaves. The server sees a
// single request, already carrying the new token, and not a refused one followed by a retry.
TEST_F(Auth0ClientTest, ARegistrationCallAfterTheAccessTokenExpiredCarriesARenewedOne) {
  FakeBrowser browser(callbackWith(""));
  std::shared_ptr<Auth0Client> client = makeClient(browser);
  storeCredentials(2h, "refresh-old", testing::idToken({{"sub", "auth0|42"}, {"exp", epochSecs(now_ - 1s)}}));
  endpoint_.answer(200, tokenResponse(true));
  testing::FakeRegistrationServer server;
  server.answer("GET /access/v1/registration/korvane/lab/exitnode/list", {200, "[]"});
  RegistrationApiClient api(client, server.audience(), std::nullopt, [this] { return now_; });
  auto store = std::make_shared<MemorySecureStore>();
  test_support::wait(api.getAllExitNodes(NetworkCertificate("/korvane/lab", store)));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].authorization, "Bearer access-xyz-1");
  EXPECT_EQ(endpoint_.forms().size(), 1u);
}

// The check is made in the constructor, so no request is needed to see it. Plain HTTP to another
// host would send codes and refresh tokens unencrypted.
TEST_F(Auth0ClientTest, OnlyHttpsOrLoopbackEndpointsAreAccepted) {
  Auth0ClientOptions options;
  options.endpoint = QUrl("http://login.example.com");
  EXPECT_THROW(Auth0Client(kSettings, messenger_.clientSide(), QSslConfiguration::defaultConfiguration(), options),
               AppError);
  options.endpoint = QUrl("https://login.example.com");
  EXPECT_NO_THROW(Auth0Client(kSettings, messenger_.clientSide(), QSslConfiguration::defaultConfiguration(), options));
}

}  // namespace
}  // namespace app
