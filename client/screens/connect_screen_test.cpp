#include "client/screens/connect_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QTest>

#include <memory>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/adaptive_axis.h"
#include "client/widgets/information_button.h"
#include "client/widgets/vpn_connection_status.h"
#include "host/native_dialog_channel.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

// One message box as it reached the host side, recorded instead of being shown.
struct Box {
  QString title;
  QString message;
  QMessageBox::Icon icon;
};

// The only widget under `root` with this accessible name, else null.
template <class T = QWidget>
T* byName(const QWidget& root, const QString& name) {
  // A second match gives null as well, so a non-null result proves that exactly one widget carries
  // the name. Hidden widgets count too, which is how a test can hold the gateway card before it
  // becomes visible.
  T* found = nullptr;
  for (T* widget : root.findChildren<T*>()) {
    if (widget->accessibleName() != name) continue;
    if (found != nullptr) return nullptr;
    found = widget;
  }
  return found;
}

// The backhaul capability is what brings up the gateway card. The two variants also differ in
// name, "Office" or "Lab", so a test can tell from the card's value that the newer network was
// drawn.
NetworkPtr makeNetwork(bool backhaul) {
  auto network = std::make_shared<NebulaNetwork>("acme", backhaul ? "Office" : "Lab");
  if (backhaul) network->capabilities = {NetworkCapabilities::dns, NetworkCapabilities::backhaul};
  return network;
}

ExitNode makeExitNode() {
  ExitNode node;
  node.name = "Frankfurt 1";
  node.public_ip = "203.0.113.20";
  return node;
}

class ConnectScreenTest : public ::testing::Test, public ConnectionToggle {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    dialogs_ = std::make_unique<host::NativeDialogChannel>(
        messenger_.hostSide(),
        [this](const QString& title, const QString& message, QMessageBox::Icon icon) {
          boxes_.push_back({title, message, icon});
        });
    auto page = [](const QString& text) {
      return [text](Navigator&, const std::optional<QString>&) { return new QLabel(text); };
    };
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/home", page("home")}, {"/networkList", page("networks")}, {"/gatewayList", page("gateways")}},
        "/home");
  }

  void toggleConnection() override { ++toggles_; }

  std::unique_ptr<ConnectScreen> makeScreen(QSize size = {600, 440}) {
    auto screen = std::make_unique<ConnectScreen>(ConnectScreen::Inputs{.navigator = *navigator_,
                                                                        .messenger = messenger_.clientSide(),
                                                                        .tunnel = vpn_,
                                                                        .connection = connection_,
                                                                        .authState = auth_,
                                                                        .toggle = *this});
    screen->resize(size);
    screen->show();
    testing::pumpEvents();
    return screen;
  }

  // The defaults, no address and -1 elapsed, match the holder's initial disconnected state. Tests
  // that need a running time pass 0 or more.
  void setTunnel(VpnState state, std::string ip = "", std::int64_t elapsed = -1) {
    vpn_.setState(VpnUiState{std::move(state), std::move(ip), elapsed});
  }

  common::module_messages::Messenger messenger_;
  std::unique_ptr<host::NativeDialogChannel> dialogs_;
  std::vector<Box> boxes_;
  std::unique_ptr<Navigator> navigator_;
  StateHolder<AuthState> auth_{AuthAuthorized{}};
  StateHolder<VpnUiState> vpn_{VpnUiState{VpnState::notConnected(), "", -1}};
  StateHolder<ConnectionInfo> connection_{ConnectionInfo{}};
  int toggles_ = 0;
};

// The default ConnectionInfo has no network. The gateway card exists even then and is merely
// hidden, so the test asks for its visibility and not for its absence.
TEST_F(ConnectScreenTest, WithoutANetworkOnlyThePlaceholderNetworkCardShows) {
  auto screen = makeScreen();
  auto* network = byName<InformationButton>(*screen, "Network");
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->value(), "No network");
  EXPECT_EQ(network->detail(), "No organisation");
  EXPECT_TRUE(network->isVisible());
  auto* gateway = byName<InformationButton>(*screen, "Gateway");
  ASSERT_NE(gateway, nullptr);
  EXPECT_FALSE(gateway->isVisible());
}

// One screen goes through both networks in turn, which shows that the gateway card is hidden again
// and not just left out at creation.
TEST_F(ConnectScreenTest, GatewayCardShowsExactlyForBackhaulNetworks) {
  auto screen = makeScreen();
  auto* network = byName<InformationButton>(*screen, "Network");
  auto* gateway = byName<InformationButton>(*screen, "Gateway");
  ASSERT_NE(network, nullptr);
  ASSERT_NE(gateway, nullptr);

  // No events are pumped between this change and the checks, so the redraw has to happen before
  // setState returns.
  connection_.setState(ConnectionInfo{makeNetwork(true), makeExitNode()});
  EXPECT_EQ(network->value(), "Office");
  EXPECT_EQ(network->detail(), "acme");
  EXPECT_TRUE(gateway->isVisible());
  EXPECT_EQ(gateway->value(), "Frankfurt 1");
  EXPECT_EQ(gateway->detail(), "203.0.113.20");
  EXPECT_EQ(gateway->accessibleDescription(), "Frankfurt 1, 203.0.113.20");

  connection_.setState(ConnectionInfo{makeNetwork(false), std::nullopt});
  EXPECT_EQ(network->value(), "Lab");
  EXPECT_FALSE(gateway->isVisible());
}

// Runs each card against tunnel states on both sides of the rule. Connected and tunnel-unavailable
// refuse with a warning and leave the route alone; not connected, connecting and error let the
// list open.
TEST_F(ConnectScreenTest, CardsOpenTheirListsOnlyWhileNoTunnelIsUp) {
  struct Row {
    const char* name;
    VpnState state;
    QString card;
    QString route;  // empty: refused
    QString title;
    QString text;
  };
  const QString network_text = "Please disconnect from the Halcyra Access network before changing networks.";
  const QString gateway_text = "Please disconnect from the Halcyra Access network before changing gateway.";
  const std::vector<Row> rows = {
      {"network while connected", VpnState::connected(), "Network", "", "Change Network", network_text},
      {"gateway while connected", VpnState::connected(), "Gateway", "", "Change Gateway", gateway_text},
      {"network while tunnel unavailable", VpnState::tunnelUnavailable(), "Network", "", "Change Network",
       network_text},
      {"gateway while tunnel unavailable", VpnState::tunnelUnavailable(), "Gateway", "", "Change Gateway",
       gateway_text},
      {"network while not connected", VpnState::notConnected(), "Network", "/networkList", "", ""},
      {"gateway while not connected", VpnState::notConnected(), "Gateway", "/gatewayList", "", ""},
      {"network while connecting", VpnState::connecting(), "Network", "/networkList", "", ""},
      {"gateway after an error", VpnState::error(), "Gateway", "/gatewayList", "", ""},
  };
  // A backhaul network is set for all rows, because the gateway card has to be visible to take a
  // click.
  connection_.setState(ConnectionInfo{makeNetwork(true), makeExitNode()});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The route and the boxes outlive a row's screen, so both are reset; otherwise a list opened
    // by one row could pass for the result of the next.
    navigator_->resetTo("/home");
    boxes_.clear();
    auto screen = makeScreen();
    // The state is set after the screen exists, so it arrives through the subscription. The screen
    // itself starts with whatever state the previous row left.
    setTunnel(row.state);
    auto* card = byName<InformationButton>(*screen, row.card);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    testing::pumpEvents();
    if (row.route.isEmpty()) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].title, row.title);
      EXPECT_EQ(boxes_[0].message, row.text);
      EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
      EXPECT_EQ(navigator_->currentRoute(), "/home");
    } else {
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(navigator_->currentRoute(), row.route);
    }
  }
}

// The count is cumulative: two clicks while disconnected give 1, a click while connecting leaves
// it at 1, and three clicks while connected raise it to 2. The same widget pointer is used
// throughout, although its accessible name changes from "Connect" to "Disconnect".
TEST_F(ConnectScreenTest, PowerButtonTogglesOncePerTunnelState) {
  auto screen = makeScreen();
  auto* button = byName(*screen, "Connect");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(toggles_, 1);

  setTunnel(VpnState::connecting());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(toggles_, 1);

  setTunnel(VpnState::connected(), "10.1.2.3/16", 0);
  EXPECT_EQ(button->accessibleName(), "Disconnect");
  // Elapsed-time ticks are no state change: the guard holds across them.
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  // Only the elapsed time moves from 0 to 1 here. A guard that was released on every update of the
  // holder would let the next click toggle a third time.
  setTunnel(VpnState::connected(), "10.1.2.3/16", 1);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(toggles_, 2);
}

TEST_F(ConnectScreenTest, TunnelChangesRedrawBadgeAddressAndTimer) {
  auto screen = makeScreen();
  EXPECT_NE(byName(*screen, "Not Connected"), nullptr);
  EXPECT_NE(byName<QLabel>(*screen, "00:00:00"), nullptr);

  // 3661 seconds are 3600 + 60 + 1, hence "01:01:01"; the "/16" prefix length is dropped from the
  // address shown.
  setTunnel(VpnState::connected(), "10.1.2.3/16", 3661);
  EXPECT_NE(byName(*screen, "Connected"), nullptr);
  EXPECT_NE(byName<QLabel>(*screen, "10.1.2.3"), nullptr);
  EXPECT_NE(byName<QLabel>(*screen, "01:01:01"), nullptr);
  auto* status = screen->findChild<VpnConnectionStatus*>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->badge()->mark(), BadgeMark::filledShield);

  // The disconnected state carries no address and an elapsed time of -1, which has to read as zero
  // time and not as a negative one.
  setTunnel(VpnState::notConnected());
  EXPECT_NE(byName<QLabel>(*screen, "00:00:00"), nullptr);
  EXPECT_EQ(status->address(), "");
}

// Covers both ways an error can reach the screen: already present at creation, and arriving later.
// Going back to authorized in between raises no box.
TEST_F(ConnectScreenTest, AuthErrorIsShownOnCreationAndOnEachArrival) {
  auth_.setState(AuthError{"token expired"});
  auto screen = makeScreen();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "Authorisation Error");
  EXPECT_EQ(boxes_[0].message, "token expired");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);

  // Neither a repaint nor a tunnel change may repeat the box, since the auth state itself has not
  // changed.
  screen->repaint();
  setTunnel(VpnState::connecting());
  testing::pumpEvents();
  EXPECT_EQ(boxes_.size(), 1u);

  auth_.setState(AuthAuthorized{});
  testing::pumpEvents();
  EXPECT_EQ(boxes_.size(), 1u);
  auth_.setState(AuthError{"refresh failed"});
  testing::pumpEvents();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].message, "refresh failed");
}

TEST_F(ConnectScreenTest, StatusAndButtonStackOnlyWhenMoreThan360PixelsAreFree) {
  auto screen = makeScreen({600, 600});
  auto* axis = screen->findChild<AdaptiveAxis*>();
  ASSERT_NE(axis, nullptr);
  // The card row's height is fixed, so the screen height that leaves the axis exactly 360 px follows from one look.
  const int at360 = 600 + 360 - axis->height();
  struct Row {
    int free_height;
    bool vertical;
  };
  for (const auto& row : std::vector<Row>{{360, false}, {361, true}}) {
    SCOPED_TRACE(row.free_height);
    // If the axis were 480 px high at first, the other rows would take 120 px and at360 would be
    // 480; the second row then resizes to 481, leaving 361 px. Activating the layout applies the
    // new height before it is measured.
    screen->resize(600, at360 + row.free_height - 360);
    screen->layout()->activate();
    testing::pumpEvents();
    EXPECT_EQ(axis->height(), row.free_height);
    EXPECT_EQ(axis->vertical(), row.vertical);
  }
}

// All three holders change after the screen is gone. A callback still registered would run on a
// destroyed object, and a late auth error would leave a recorded box.
TEST_F(ConnectScreenTest, SubscriptionsEndWithTheScreen) {
  auto screen = makeScreen();
  screen.reset();
  setTunnel(VpnState::connected(), "10.1.2.3", 5);
  connection_.setState(ConnectionInfo{makeNetwork(true), makeExitNode()});
  auth_.setState(AuthError{"late"});
  testing::pumpEvents();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(toggles_, 0);
}

}  // namespace
}  // namespace app
