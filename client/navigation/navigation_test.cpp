/*
 * Tests the navigation stack by itself, then the application's route table, then the frame that
 * redirects on lost sign-in or a broken service link. The frame tests drive plain state holders
 * and read the result from the navigator's route names and the captured log. No event loop is run
 * in between, so removed screens are still alive and subscribed while later states arrive.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <memory>

#include "client/app/routes.h"
#include "client/navigation/app_shell.h"
#include "client/navigation/navigator.h"
#include "client/screens/message_screen.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/remote_vpn_backend.h"
#include "client/services/vpn/vpn_service.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

// Each call makes a new label without a parent; the navigator becomes its owner when it adds the
// label to the stack.
RouteBuilder label(const QString& text) {
  return [text](Navigator&, const std::optional<QString>&) -> QWidget* { return new QLabel(text); };
}

TEST(NavigatorTest, PushReplaceResetAndPopKeepTheStackInOrder) {
  // Qt needs an application object before the first widget is created.
  test_support::offscreenApp();
  Navigator navigator({{"/a", label("a")}, {"/b", label("b")}, {"/c", label("c")}}, "/a");
  using Stack = std::vector<QString>;
  EXPECT_EQ(navigator.routes(), (Stack{"/a"}));
  EXPECT_TRUE(navigator.push("/b"));
  EXPECT_FALSE(navigator.push("/nowhere"));
  EXPECT_EQ(navigator.routes(), (Stack{"/a", "/b"}));
  // Keeps the pointer to ask about the screen after its removal. isMounted walks up the widget's
  // parents, so the object must still exist then, which holds because its deletion waits for the
  // event loop.
  QWidget* b = navigator.currentWidget();
  EXPECT_TRUE(navigator.replace("/c"));
  EXPECT_EQ(navigator.routes(), (Stack{"/a", "/c"}));
  EXPECT_FALSE(navigator.isMounted(b));
  EXPECT_EQ(qobject_cast<QLabel*>(navigator.currentWidget())->text(), "c");
  EXPECT_TRUE(navigator.pop());
  EXPECT_EQ(navigator.currentRoute(), "/a");
  EXPECT_FALSE(navigator.pop()) << "the last screen stays";
  // Brings the stack back to two screens, so that resetTo has more than the top one to remove.
  navigator.push("/b");
  EXPECT_TRUE(navigator.resetTo("/c"));
  EXPECT_EQ(navigator.routes(), (Stack{"/c"}));
}

// The application's routes over a complete context: the sign-in screens'
// world, the tunnel's holders over a fake link and the real split-tunnel
// settings. Building routes neither toggles the tunnel nor fetches a picture.
class RouteTableTest : public ::testing::Test, public ConnectionToggle, public AvatarSource {
 protected:
  // The context needs a toggle and an avatar source; these overrides turn any call made while
  // routes are built into a test failure.
  void toggleConnection() override { ADD_FAILURE() << "a route toggled the connection"; }
  void fetchAvatar(const QUrl& address, QObject*, std::function<void(const QImage&)>) override {
    ADD_FAILURE() << "a route fetched " << address.toString().toStdString();
  }

  testing::ScreensWorld world_;
  std::shared_ptr<VpnService> vpn_ = std::make_shared<VpnService>(
      std::make_unique<RemoteVpnBackend>(std::make_unique<testing::FakeSupervisorComms>()));
  StateHolder<VpnUiState> tunnel_{VpnUiState{}};
  TrustedNetworksNotifier trusted_{vpn_};
  StateHolder<PrimaryGatewayInfo> gateway_{PrimaryGatewayInfo{}};
  NetworkConfigModificationService split_tunnels_{std::make_shared<NetworkSettingsStorage>(world_.preferences)};
  // Declared last because it is filled from the members above, which must be constructed before it
  // and destroyed after it. For the same reason vpn_ comes before trusted_.
  AppContext context_{.messenger = world_.messenger.clientSide(),
                      .signIn = world_.sign_in,
                      .networkConfig = world_.configurator,
                      .connectionStorage = *world_.storage,
                      .authState = world_.auth,
                      .authStateSetter = world_,
                      .vpnUiState = tunnel_,
                      .toggle = *this,
                      .networkList = world_.networks,
                      .networkLoader = world_,
                      .currentConnection = world_.connection,
                      .chooser = world_,
                      .trustedNetworks = trusted_,
                      .primaryGateway = gateway_,
                      .splitTunnelSettings = split_tunnels_,
                      .avatars = *this};
};

TEST_F(RouteTableTest, ErrorRouteExistsOnlyWithItsMessage) {
  auto table = makeRouteTable(context_, RootContext{}, [] {});
  for (const char* route : {"/signIn", "/connect", "/networkList", "/gatewayList", "/lostConnection", "/error"}) {
    EXPECT_TRUE(table.contains(route)) << route;
  }
  // With an empty table the initial push finds nothing, so this navigator has no screens. It only
  // serves as the argument the builders ask for.
  Navigator builder(RouteTable{}, "/none");
  EXPECT_EQ(table["/error"](builder, std::nullopt), nullptr);
  // Calling the builder directly bypasses addWidget, so the test has to own the screen itself.
  std::unique_ptr<QWidget> screen(table["/error"](builder, QString("x")));
  auto* message = dynamic_cast<MessageScreen*>(screen.get());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->message(), "x");
  // The table is moved away here, so the direct lookups have to come first.
  Navigator navigator(std::move(table), "/lostConnection");
  // The route name is known, but its builder returns null without a message, and push reports that
  // just like an unknown name.
  EXPECT_FALSE(navigator.push("/error"));
  EXPECT_TRUE(navigator.push("/error", QString("Something failed")));
}

class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    RouteTable routes;
    for (const char* route : {"/signIn", "/connect"}) {
      // The route pointer is captured by value, as the loop variable changes; the string literals
      // it points to live for the whole program.
      routes[route] = [this, route](Navigator& navigator, const std::optional<QString>&) -> QWidget* {
        return new AppShell(navigator, auth_, vpn_, nullptr, route, new QLabel(route));
      };
    }
    routes["/networkList"] = label("/networkList");
    routes["/lostConnection"] = label("/lostConnection");
    navigator_ = std::make_unique<Navigator>(std::move(routes), "/signIn");
  }

  static VpnUiState vpnIn(VpnState state) { return VpnUiState{state, "", -1}; }

  testing::LogCapture log_;
  // The holders are declared before the navigator so that they are destroyed after it: the frames
  // it owns refer to them through their subscriptions.
  StateHolder<AuthState> auth_{AuthAuthorized{}};
  StateHolder<VpnUiState> vpn_{vpnIn(VpnState::notConnected())};
  std::unique_ptr<Navigator> navigator_;
};

TEST_F(AppShellTest, LosingTheSignInReturnsToSignInEvenUnderAPushedScreen) {
  // The first sign-in frame is replaced but not yet deleted, so it hears the change too. The log
  // count of one shows that only the mounted connect frame, lying under the network list, acted.
  navigator_->replace("/connect");
  navigator_->push("/networkList");
  auth_.setState(AuthUnauthorized{});
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/signIn"});
  EXPECT_EQ(log_.count("Authorisation lost - returning to sign-in screen"), 1u);
}

TEST_F(AppShellTest, SignInScreenDoesNotRedirectToItself) {
  QWidget* signIn = navigator_->currentWidget();
  auth_.setState(AuthUnauthorized{});
  // Comparing widgets rather than route names matters: a reset to "/signIn" would give the same
  // name but a new screen.
  EXPECT_EQ(navigator_->currentWidget(), signIn);
  EXPECT_FALSE(log_.contains("Authorisation lost"));
}

TEST_F(AppShellTest, BrokenServiceLinkShowsTheLostConnectionScreenFromAnyFrame) {
  for (const char* start : {"/signIn", "/connect"}) {
    SCOPED_TRACE(start);
    navigator_->resetTo(start);
    vpn_.setState(vpnIn(VpnState::commsDisconnected()));
    EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/lostConnection"});
    // Restores the link before the next pass. Otherwise the "/connect" frame would be built with
    // the link already broken and would see no change to react to.
    vpn_.setState(vpnIn(VpnState::notConnected()));
  }
  // One redirect per pass: frames left over from earlier resets also hear the change but are no
  // longer mounted.
  EXPECT_EQ(log_.count("VPN communications disconnected - moving to lost connection screen"), 2u);
}

TEST_F(AppShellTest, StatesPresentWhenTheFrameIsBuiltDoNotRedirect) {
  auth_.setState(AuthUnauthorized{});
  // The initial sign-in frame does react to this and moves to the lost-connection screen, so the
  // reset below is what builds a frame under two bad states.
  vpn_.setState(vpnIn(VpnState::commsDisconnected()));
  navigator_->resetTo("/connect");
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
  vpn_.setState(vpnIn(VpnState::commsDisconnected()));
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"}) << "the same state again is no change";
}

}  // namespace
}  // namespace app
