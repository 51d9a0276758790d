/*
 * Takes the sign-in screen through a full navigator with fake services and checks where each
 * outcome leaves the user. The configuration fetch is held open until the test finishes it, which
 * gives a fixed point at which the loading page and the calls made so far can be examined. Tests
 * either press the button or set the auth state to signed in before opening, and both ways lead
 * into the same hand-over.
 */
#include "client/screens/sign_in_screen.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "client/screens/init_screen.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/vpn/vpn_test_support.h"

namespace app {
namespace {

using testing::findByName;
using testing::kAccessToken;
using testing::makeNetwork;
using testing::pumpEvents;
using testing::ScreensWorld;

// Has to equal the message the screen gives its loading page, since loadingShown() compares the
// whole text.
constexpr char kLoading[] = "Loading connection details...";

bool loadingShown(QWidget* root) {
  // InitScreen has no meta-object of its own, so it is told apart by its C++ type.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    auto* loading = dynamic_cast<InitScreen*>(widget);
    // Visibility matters because the loading page exists from the start and is merely hidden
    // behind the sign-in content.
    if (loading != nullptr && loading->isVisible() && loading->message() == kLoading) return true;
  }
  return false;
}

class SignInScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alpha_ = makeNetwork("alpha", {"a1", "a2"});
    beta_ = makeNetwork("beta", {"b1", "b2"});
    // The order counts: with nothing remembered, the first network is taken, so "alpha" is the
    // default.
    world_.to_load = {alpha_, beta_};
  }

  void pressSignIn(Navigator& navigator) {
    auto* button = findByName<QPushButton>(&navigator, "Sign In");
    // A failed ASSERT returns from this helper only; the calling test carries on and fails at its
    // next wait.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  ScreensWorld world_;
  NetworkPtr alpha_;
  NetworkPtr beta_;
};

TEST_F(SignInScreenTest, HandOverRestoresTheChoiceFetchesItsConfigurationAndOpensConnect) {
  struct Row {
    const char* name;
    // Network name and exit node name saved by an earlier run; empty means a first start.
    std::optional<std::pair<std::string, std::string>> remembered;
    std::optional<std::string> fetchFailure;
    std::string network;
    std::string exitNode;
  };
  const Row rows[] = {
      {"first start takes the first network and its first exit node", std::nullopt, std::nullopt, "alpha", "a1"},
      {"remembered network and exit node come back", std::pair{"beta", "b2"}, std::nullopt, "beta", "b2"},
      {"remembered network no longer offered gives the first", std::pair{"gone", "g1"}, std::nullopt, "alpha",
       "a1"},
      {"a fetch failure other than 401 is passed over", std::pair{"beta", "b2"},
       "Request failed with status: 500 Internal Server Error", "beta", "b2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world for each row, so that call counts, preferences and routes do not carry over
    // from the row before.
    ScreensWorld world;
    world.to_load = {makeNetwork("alpha", {"a1", "a2"}), makeNetwork("beta", {"b1", "b2"})};
    if (row.remembered) {
      // A separate object from the network on offer, related to it by its names alone. Its exit
      // nodes include each node name used in the rows, so the search below always finds one and
      // the dereference is valid.
      auto remembered = makeNetwork(row.remembered->first, {"b1", "b2", "g1"});
      // A second storage over the same preferences plays the earlier run of the app: the choice
      // can reach the world's own storage only through what was saved.
      CurrentConnectionStorage earlier(world.preferences);
      earlier.saveConnection(ConnectionInfo{
          remembered, *std::ranges::find(remembered->exitNodes, row.remembered->second, &ExitNode::name)});
    }
    Navigator& navigator = world.open("/signIn");
    pressSignIn(navigator);

    // Signed in: the loading message stands while the configuration is fetched.
    ASSERT_TRUE(test_support::pumpUntil([&] { return world.configurator.waiting() == 1; }));
    EXPECT_EQ(world.sign_in.logins, 1);
    EXPECT_TRUE(isAuthorized(world.auth.state()));
    EXPECT_TRUE(loadingShown(&navigator));
    EXPECT_EQ(world.loaded_with, std::vector<std::string>{kAccessToken});
    EXPECT_EQ(world.configurator.fetched, std::vector<std::string>{row.network});
    EXPECT_EQ(navigator.currentRoute(), "/signIn");

    world.configurator.finish(row.fetchFailure);
    QTRY_COMPARE(navigator.currentRoute(), QString("/connect"));
    // One entry shows that the route was replaced and not pushed, so there is no way back to the
    // sign-in screen.
    EXPECT_EQ(navigator.routes(), std::vector<QString>{"/connect"});
    const ConnectionInfo& chosen = world.connection.state();
    ASSERT_NE(chosen.network, nullptr);
    EXPECT_EQ(chosen.network->networkName, row.network);
    ASSERT_TRUE(chosen.exitNode.has_value());
    EXPECT_EQ(chosen.exitNode->name, row.exitNode);
    // Holds for the row with status 500 as well: only a refused sign-in may lead to a logout.
    EXPECT_EQ(world.sign_in.logouts, std::vector<bool>{});
  }
}

TEST_F(SignInScreenTest, RefusedSignInDuringHandOverSignsOutLocallyAndShowsSignInAgain) {
  // Already signed in before the screen opens, so the hand-over starts with no button press.
  world_.auth.setState(AuthAuthorized{});
  Navigator& navigator = world_.open("/signIn");
  ASSERT_TRUE(test_support::pumpUntil([&] { return world_.configurator.waiting() == 1; }));
  EXPECT_TRUE(loadingShown(&navigator));

  world_.configurator.finish("Request failed with status: 401 Unauthorized");
  QTRY_VERIFY(findByName<QPushButton>(&navigator, "Sign In") != nullptr);
  // One logout, with true for local only.
  EXPECT_EQ(world_.sign_in.logouts, std::vector<bool>{true});
  EXPECT_TRUE(std::holds_alternative<AuthUnauthorized>(world_.auth.state()));
  EXPECT_FALSE(loadingShown(&navigator));
  pumpEvents();
  EXPECT_EQ(navigator.routes(), std::vector<QString>{"/signIn"});
  // The refusal comes before the choice is handed on, so the current connection is never touched.
  EXPECT_TRUE(world_.connection_sets.empty());

  // Signing in again hands over afresh.
  world_.configurator.immediate = true;
  pressSignIn(navigator);
  QTRY_COMPARE(navigator.currentRoute(), QString("/connect"));
  // The first entry is the refused attempt and the second the new one, which shows that going
  // through the signed-out state re-arms the hand-over.
  EXPECT_EQ(world_.configurator.fetched, (std::vector<std::string>{"alpha", "alpha"}));
}

TEST_F(SignInScreenTest, NoNetworkForTheUserLeavesTheLoadingMessage) {
  world_.to_load.clear();
  world_.auth.setState(AuthAuthorized{});
  Navigator& navigator = world_.open("/signIn");
  // Waits for the load and not for a fetch, because without a network no fetch ever starts.
  ASSERT_TRUE(test_support::pumpUntil([&] { return world_.loaded_with.size() == 1; }));
  pumpEvents();
  EXPECT_TRUE(loadingShown(&navigator));
  EXPECT_EQ(findByName<QPushButton>(&navigator, "Sign In"), nullptr);
  EXPECT_TRUE(world_.configurator.fetched.empty());
  EXPECT_TRUE(world_.connection_sets.empty());
  EXPECT_EQ(navigator.routes(), std::vector<QString>{"/signIn"});
}

TEST_F(SignInScreenTest, LoadFailuresAreLoggedWithoutTheTokenAndLeaveTheLoadingMessage) {
  struct Row {
    const char* name;
    std::optional<std::string> credentialsError;
    std::optional<std::string> listError;
    std::string logged;
  };
  // The two rows fail at successive steps: the first before there are any credentials, the second
  // after the token has been handed to the network loader.
  const Row rows[] = {
      {"credentials cannot be had", "No stored credentials", std::nullopt, "No stored credentials"},
      {"network list cannot be built", std::nullopt, "permissions claim is not a list",
       "permissions claim is not a list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture log;
    ScreensWorld world;
    world.to_load = {makeNetwork("alpha", {"a1"})};
    world.sign_in.credentials_error = row.credentialsError;
    world.list_error = row.listError;
    world.auth.setState(AuthAuthorized{});
    Navigator& navigator = world.open("/signIn");
    QTRY_VERIFY(log.contains(row.logged));
    pumpEvents();
    EXPECT_TRUE(loadingShown(&navigator));
    // Of most weight in the second row, where the token was already in use when the error was
    // raised.
    EXPECT_FALSE(log.contains(kAccessToken));
    EXPECT_TRUE(world.configurator.fetched.empty());
    EXPECT_EQ(navigator.routes(), std::vector<QString>{"/signIn"});
  }
}

TEST_F(SignInScreenTest, SignInErrorShowsTheAuthorisationErrorBoxAndTheSignInContent) {
  world_.sign_in.login_result = AuthError{"access_denied: the user cancelled the sign-in"};
  Navigator& navigator = world_.open("/signIn");
  // A plain signed-out start must not raise the box; it may come only from the error state that
  // the login produces.
  EXPECT_TRUE(world_.dialogs.empty());
  pressSignIn(navigator);

  QTRY_COMPARE(world_.dialogs.size(), std::size_t{1});
  EXPECT_EQ(world_.dialogs[0].title, "Authorisation Error");
  EXPECT_EQ(world_.dialogs[0].message, "access_denied: the user cancelled the sign-in");
  EXPECT_EQ(world_.dialogs[0].icon, QMessageBox::Critical);
  auto* button = findByName<QPushButton>(&navigator, "Sign In");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(loadingShown(&navigator));
  // The credentials are the first thing the hand-over asks for, so zero calls mean it never
  // started.
  EXPECT_EQ(world_.sign_in.credential_calls, 0);
}

}  // namespace
}  // namespace app
