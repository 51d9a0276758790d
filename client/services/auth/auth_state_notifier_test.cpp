#include "client/services/auth/auth_state_notifier.h"

#include <gtest/gtest.h>

#include "client/services/auth/auth_test_support.h"
#include "client/services/auth/fake_identity_provider.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Records what the watchdog asks for; the test fires it.
class FakeRenewalTimer final : public RenewalTimer {
 public:
  // Held apart from the timer because the notifier owns the timer; the test keeps this part and
  // can read it even after the notifier is destroyed.
  struct Shared {
    std::vector<std::chrono::milliseconds> starts;
    std::function<void()> fire;
    bool armed = false;
  };
  explicit FakeRenewalTimer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    shared_->starts.push_back(delay);
    shared_->fire = std::move(fire);
    shared_->armed = true;
  }
  // Leaves starts and fire as they were, so a cancelled timer shows only through armed.
  void cancel() override { shared_->armed = false; }

 private:
  std::shared_ptr<Shared> shared_;
};

class AuthStateNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    client_ = clientFor(endpoint_.base());
  }

  std::shared_ptr<Auth0Client> clientFor(const QUrl& endpoint) {
    Auth0ClientOptions options;
    options.endpoint = endpoint;
    options.openBrowser = [](const QUrl&) { throw AppError("no browser in this test"); };
    options.now = [this] { return now_; };
    return std::make_shared<Auth0Client>(Auth0Settings{"login.example.com", "abc", "https://api.example.com/"},
                                         messenger_.clientSide(), QSslConfiguration::defaultConfiguration(), options);
  }
  bool somethingStored() {
    try {
      test_support::wait(store_.get());
      return true;
    } catch (const PlatformException&) {
      return false;
    }
  }
  std::string renewedTokens() const {
    return nlohmann::json{{"access_token", "access-new"},
                          {"id_token", testing::idToken({{"sub", "auth0|7"}})},
                          {"expires_in", 3600}}
        .dump();
  }

  void store(std::chrono::seconds expires_in, std::optional<std::string> refresh_token) {
    AuthCredentials c;
    c.idToken = testing::idToken({{"sub", "auth0|7"}});
    c.accessToken = "access-old";
    c.refreshToken = std::move(refresh_token);
    c.expiresAt = now_ + expires_in;
    test_support::wait(store_.save(c));
  }
  std::unique_ptr<AuthStateNotifier> signedInNotifier() {
    test_support::wait(client_->init());
    EXPECT_TRUE(isAuthorized(client_->authState()));
    auto notifier = std::make_unique<AuthStateNotifier>(client_, std::make_unique<FakeRenewalTimer>(timer_));
    testing::pumpEvents();
    return notifier;
  }
  void fire() {
    ASSERT_TRUE(timer_->armed);
    timer_->armed = false;
    timer_->fire();
    testing::pumpEvents();
  }
  // Fires the timer and waits until the watchdog sets it again.
  void fireUntilRearmed() {
    fire();
    ASSERT_TRUE(test_support::pumpUntil([&] { return timer_->armed; }));
  }

  testing::LogCapture log_;
  // Whole seconds, as the stored expiry keeps milliseconds only.
  std::chrono::system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  common::module_messages::Messenger messenger_;
  testing::HostCredentials host_{messenger_.hostSide()};
  CredentialsChannelClient store_{messenger_.clientSide()};
  testing::FakeTokenEndpoint endpoint_;
  std::shared_ptr<FakeRenewalTimer::Shared> timer_ = std::make_shared<FakeRenewalTimer::Shared>();
  std::shared_ptr<Auth0Client> client_;
};

TEST_F(AuthStateNotifierTest, LongLivedTokensWakeTheWatchdogEveryFiveMinutes) {
  store(2h, "refresh-1");
  auto notifier = signedInNotifier();
  EXPECT_TRUE(isAuthorized(notifier->state()));
  ASSERT_EQ(timer_->starts, std::vector<std::chrono::milliseconds>{300s});
  // The token still has 1 h 55 min left, so this wake-up only sets the next one and sends no token
  // request.
  now_ += 300s;
  fire();
  EXPECT_EQ(timer_->starts, (std::vector<std::chrono::milliseconds>{300s, 300s}));
  EXPECT_TRUE(endpoint_.forms().empty());
  EXPECT_TRUE(isAuthorized(notifier->state()));
}

TEST_F(AuthStateNotifierTest, TheWatchdogWakesAMinuteBeforeExpiryAndRenews) {
  store(90s, "refresh-1");
  auto notifier = signedInNotifier();
  ASSERT_EQ(timer_->starts, std::vector<std::chrono::milliseconds>{30s});
  now_ += 30s;
  endpoint_.answer(200, nlohmann::json{{"access_token", "access-new"},
                                       {"id_token", testing::idToken({{"sub", "auth0|7"}})},
                                       {"expires_in", 3600}}
                            .dump());
  fire();
  ASSERT_TRUE(test_support::pumpUntil([&] { return timer_->starts.size() == 2; }));
  EXPECT_EQ(timer_->starts.back(), 300s);
  EXPECT_EQ(endpoint_.forms().size(), 1u);
  EXPECT_EQ(client_->currentAccessToken(), "access-new");
  EXPECT_TRUE(isAuthorized(notifier->state()));
}

TEST_F(AuthStateNotifierTest, ADefiniteAnswerSignsOutLocally) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"refresh token refused", [&] { endpoint_.answer(403, R"({"error":"invalid_grant"})"); },
       "Session watchdog: renewal failed: RENEW_FAILED: refresh-token grant returned 403"},
      {"refresh token refused as a bad request",
       [&] { endpoint_.answer(400, R"({"error":"invalid_grant","error_description":"Unknown or invalid refresh token."})"); },
       "Session watchdog: renewal failed: RENEW_FAILED: refresh-token grant returned 400"},
      {"no credentials stored", [&] { std::filesystem::remove(host_.file()); },
       "Session watchdog: renewal failed: PlatformException(GetError, NO_CREDENTIALS"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store(2h, "refresh-1");
    auto notifier = signedInNotifier();
    std::vector<bool> seen;
    auto watch = notifier->watch([&](const AuthState& s) { seen.push_back(isAuthorized(s)); });
    now_ += 2h - 30s;
    row.arrange();
    fire();
    ASSERT_TRUE(test_support::pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(notifier->state(), AuthState(AuthUnauthorized{}));
    EXPECT_EQ(client_->authState(), AuthState(AuthUnauthorized{}));
    EXPECT_TRUE(log_.contains(row.logged));
    EXPECT_FALSE(somethingStored());
    EXPECT_FALSE(timer_->armed);
  }
}

TEST_F(AuthStateNotifierTest, PassingFailuresKeepTheUserSignedInAndAreRetriedWithABoundedBackoff) {
  struct Row {
    const char* name;
    std::function<void()> fail;
  };
  const std::vector<Row> rows = {
      {"token endpoint answers 503", [&] { endpoint_.answer(503, "<html>Service Unavailable</html>"); }},
      {"token endpoint answers 429", [&] { endpoint_.answer(429, R"({"error":"too_many_requests"})"); }},
      {"a portal's page instead of the provider",
       [&] { endpoint_.answer(403, "<html>Sign in to the hotel network</html>"); }},
      {"a refusal that is not about the refresh token", [&] { endpoint_.answer(401, R"({"error":"invalid_client"})"); }},
      {"the credentials store does not answer", [&] { host_.setKeyStoreAnswers(false); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store(90s, "refresh-1");
    // The rows share one timer record, and the exact list compared below must hold this row's
    // delays only.
    timer_->starts.clear();
    auto notifier = signedInNotifier();
    ASSERT_EQ(timer_->starts, std::vector<std::chrono::milliseconds>{30s});
    // The clock then stands still with 60 s of life left, so the failure count alone decides the
    // delays that follow.
    now_ += 30s;
    row.fail();
    const auto tried_before = endpoint_.forms().size();
    for (int i = 0; i < 8; ++i) fireUntilRearmed();
    // The first entry is the normal wake-up, followed by one delay for each of the eight failures.
    // The seventh would be 320 s and is cut to 300 s; the eighth shows that it stays there.
    EXPECT_EQ(timer_->starts, (std::vector<std::chrono::milliseconds>{30s, 5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}));
    EXPECT_TRUE(isAuthorized(notifier->state()));
    EXPECT_TRUE(isAuthorized(client_->authState()));
    EXPECT_TRUE(log_.contains("(retrying in 5 s)"));

    // The failure passes: the next attempt renews and the normal rhythm resumes.
    host_.setKeyStoreAnswers(true);
    // The failures must not have cleared the stored credentials, or there would be no refresh
    // token left to recover with.
    EXPECT_TRUE(somethingStored());
    endpoint_.answer(200, renewedTokens());
    fireUntilRearmed();
    EXPECT_EQ(timer_->starts.back(), 300s);
    EXPECT_GT(endpoint_.forms().size(), tried_before);
    // The 300 s above equals the longest retry delay, so it is the new token that proves the
    // renewal went through.
    EXPECT_EQ(client_->currentAccessToken(), "access-new");
    EXPECT_TRUE(isAuthorized(notifier->state()));
  }
}

TEST_F(AuthStateNotifierTest, AnUnreachableTokenEndpointKeepsTheUserSignedIn) {
  // Port 1 on the loopback address: nothing listens there.
  client_ = clientFor(QUrl("http://127.0.0.1:1"));
  store(90s, "refresh-1");
  auto notifier = signedInNotifier();
  now_ += 30s;
  fireUntilRearmed();
  fireUntilRearmed();
  // A refused connection brings no answer from the provider at all, so it counts as passing and
  // the delay doubles from 5 s.
  EXPECT_EQ(timer_->starts, (std::vector<std::chrono::milliseconds>{30s, 5s, 10s}));
  EXPECT_TRUE(isAuthorized(notifier->state()));
  EXPECT_TRUE(somethingStored());
  EXPECT_TRUE(log_.contains("Session watchdog: renewal failed: token request failed: "));
}

TEST_F(AuthStateNotifierTest, ExpiredCredentialsWithoutRefreshTokenFailTheFirstSchedule) {
  store(2h, std::nullopt);
  test_support::wait(client_->init());
  now_ += 2h;
  AuthStateNotifier notifier(client_, std::make_unique<FakeRenewalTimer>(timer_));
  testing::pumpEvents();
  EXPECT_EQ(notifier.state(), AuthState(AuthUnauthorized{}));
  EXPECT_TRUE(log_.contains("Session watchdog: initial schedule failed: NO_REFRESH_TOKEN"));
  EXPECT_TRUE(timer_->starts.empty());
}

TEST_F(AuthStateNotifierTest, OnlyAnAuthorizedStateIsWatched) {
  store(2h, "refresh-1");
  auto notifier = signedInNotifier();
  ASSERT_TRUE(timer_->armed);
  notifier->setAuthState(AuthError{"something"});
  // setAuthState cancels the timer before it looks at the new state, so an error state leaves it
  // stopped.
  EXPECT_FALSE(timer_->armed);
  EXPECT_EQ(client_->authState(), AuthState(AuthError{"something"}));
  notifier->setAuthState(AuthAuthorized{nlohmann::json{{"sub", "auth0|7"}}});
  testing::pumpEvents();
  EXPECT_TRUE(timer_->armed);
  // One start from the sign-in and one from the return to an authorised state; the error state
  // added none.
  EXPECT_EQ(timer_->starts.size(), 2u);
}

}  // namespace
}  // namespace app
