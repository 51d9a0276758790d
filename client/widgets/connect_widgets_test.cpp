#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/adaptive_axis.h"
#include "client/widgets/connect_button.h"
#include "client/widgets/information_button.h"
#include "client/widgets/vpn_connection_status.h"
#include "client/widgets/vpn_connection_timer.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

class ConnectWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::offscreenApp(); }
};

// A shown button, sized so its circle fills the middle.
class PressTest : public ConnectWidgetsTest {
 protected:
  void SetUp() override {
    ConnectWidgetsTest::SetUp();
    button_ = std::make_unique<ConnectButton>();
    button_->resize(220, 220);
    button_->show();
    // Counts every request from the button's first state on. The connection ends with the button,
    // which the fixture owns, so the captured this outlives it.
    QObject::connect(button_.get(), &ConnectButton::toggleRequested, [this] { ++toggles_; });
  }
  // QTest delivers press and release before it returns, so toggles_ can be compared right after a
  // click. The centre, (109, 109) here, is well inside the circle.
  void click() { QTest::mouseClick(button_.get(), Qt::LeftButton, {}, button_->rect().center()); }

  std::unique_ptr<ConnectButton> button_;
  int toggles_ = 0;
};

TEST_F(PressTest, DoublePressWithoutStateChangeSendsOneRequest) {
  button_->setVpnState(VpnState::notConnected());
  click();
  click();
  EXPECT_EQ(toggles_, 1);
  EXPECT_TRUE(button_->lastPressedState().isIdenticalTo(VpnState::notConnected()));
}

TEST_F(PressTest, EachStateTakesOneOrNoPress) {
  struct Row {
    const char* name;
    VpnState state;
    int toggles;
  };
  // Only the first three states accept a press. The others expect 0, which also shows that an
  // ignored press is not queued for later.
  const std::vector<Row> rows = {
      {"not connected connects", VpnState::notConnected(), 1},
      {"connected disconnects", VpnState::connected(), 1},
      {"tunnel unavailable disconnects", VpnState::tunnelUnavailable(), 1},
      {"connecting", VpnState::connecting(), 0},
      {"disconnecting", VpnState::disconnecting(), 0},
      {"reconnecting", VpnState::reconnecting(), 0},
      {"trusted network", VpnState::inTrustedNetwork(), 0},
      {"no network", VpnState::noNetworkAvailable(), 0},
      {"comms disconnected", VpnState::commsDisconnected(), 0},
      {"error", VpnState::error(), 0},
      {"unknown", VpnState::unknown(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh button per row starts with the guard at unknown, so no row depends on the presses of
    // the one before it.
    ConnectButton button;
    int toggles = 0;
    QObject::connect(&button, &ConnectButton::toggleRequested, [&] { ++toggles; });
    button.setVpnState(row.state);
    button.onPressed(row.state);
    // The repeat makes an expected 1 mean "accepted once, then blocked"; with a single call the
    // guard would go untested.
    button.onPressed(row.state);
    EXPECT_EQ(toggles, row.toggles);
    // An ignored press leaves the guard at its initial unknown value.
    EXPECT_TRUE(button.lastPressedState().isIdenticalTo(row.toggles == 1 ? row.state : VpnState::unknown()));
  }
}

// The count goes 1, 1, 2: the first press is accepted, the one during connecting is ignored
// because that state takes none, and the return to not connected takes a press again although the
// same state was accepted before.
TEST_F(PressTest, AStateChangeClearsTheGuard) {
  button_->setVpnState(VpnState::notConnected());
  click();
  button_->setVpnState(VpnState::connecting());
  click();
  EXPECT_EQ(toggles_, 1);
  button_->setVpnState(VpnState::notConnected());
  // Has to be read before the next click, which would store the state again and hide whether the
  // change had cleared it.
  EXPECT_TRUE(button_->lastPressedState().isIdenticalTo(VpnState::unknown()));
  click();
  EXPECT_EQ(toggles_, 2);
}

TEST_F(PressTest, KeyboardPressesThroughTheSameGuard) {
  EXPECT_EQ(button_->focusPolicy(), Qt::StrongFocus);
  button_->setVpnState(VpnState::connected());
  // Space clicks on key release, inside keyClick(), so the count is compared at once.
  QTest::keyClick(button_.get(), Qt::Key_Space);
  EXPECT_EQ(toggles_, 1);
  button_->setVpnState(VpnState::notConnected());
  QTest::keyClick(button_.get(), Qt::Key_Return);
  // QTRY_COMPARE runs the event loop until the count arrives or a timeout passes, so the test
  // holds even if the click comes later than the key event. It must arrive before the next
  // setVpnState(), or the press would be judged against the wrong state.
  QTRY_COMPARE(toggles_, 2);
  button_->setVpnState(VpnState::tunnelUnavailable());
  QTest::keyClick(button_.get(), Qt::Key_Enter);
  QTRY_COMPARE(toggles_, 3);
}

TEST_F(PressTest, AClickOutsideTheCircleIsNoPress) {
  button_->setVpnState(VpnState::notConnected());
  // The point is inside the 220 by 220 widget but about 153 px from its centre, while a circle
  // that fits has a radius of at most 110.
  QTest::mouseClick(button_.get(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(toggles_, 0);
}

TEST_F(ConnectWidgetsTest, ButtonNamesWhatAPressDoesAndLogsEachPaint) {
  struct Row {
    const char* name;
    VpnState state;
    QString accessible;
  };
  const std::vector<Row> rows = {
      {"not connected", VpnState::notConnected(), "Connect"},
      {"connected", VpnState::connected(), "Disconnect"},
      {"tunnel unavailable", VpnState::tunnelUnavailable(), "Disconnect"},
      {"connecting", VpnState::connecting(), "Connect"},
  };
  testing::LogCapture log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectButton button;
    button.resize(120, 120);
    button.setVpnState(row.state);
    EXPECT_EQ(button.accessibleName(), row.accessible);
    EXPECT_EQ(button.accessibleDescription(), QString::fromStdString(row.state.label()));
    const std::string line = "VPN State in ConnectButton widget: " + row.state.kindName();
    // The capture spans all rows, so only the difference around grab() counts. grab() paints at
    // once, without the widget being shown, which gives exactly one line per call.
    const auto before = log.count(line);
    (void)button.grab();
    EXPECT_EQ(log.count(line), before + 1);
  }
}

TEST(FormatConnectedTimeTest, PadsEachPartToTwoDigitsAndLetsHoursGrow) {
  struct Row {
    std::int64_t seconds;
    QString text;
  };
  // 3661 is 1 h, 1 min and 1 s, one unit in each part. 86399 is the last second of a day, and
  // 90000 shows that hours run on to 25 instead of wrapping; 360000 needs a third digit.
  for (const auto& row : std::vector<Row>{{0, "00:00:00"},
                                          {59, "00:00:59"},
                                          {3661, "01:01:01"},
                                          {86399, "23:59:59"},
                                          {90000, "25:00:00"},
                                          {360000, "100:00:00"}}) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(formatConnectedTime(row.seconds), row.text);
  }
}

TEST_F(ConnectWidgetsTest, TimerShowsZeroWithoutConnectionAndBoldMonospace) {
  VpnConnectionTimer timer;
  EXPECT_EQ(timer.text(), "00:00:00");
  timer.setElapsedSeconds(3661);
  EXPECT_EQ(timer.text(), "01:01:01");
  EXPECT_EQ(timer.accessibleName(), "01:01:01");
  // Follows a non-zero value on purpose: the zeros must come from the negative input, not from the
  // initial text.
  timer.setElapsedSeconds(-1);
  EXPECT_EQ(timer.text(), "00:00:00");
  EXPECT_TRUE(timer.font().bold());
  // QFontInfo describes the font that was really matched, while QFont only repeats the request, so
  // this needs a fixed-pitch font on the machine.
  EXPECT_TRUE(QFontInfo(timer.font()).fixedPitch());
  EXPECT_EQ(timer.font().pointSizeF(), 48);
}

TEST_F(ConnectWidgetsTest, AxisStandsPartsSideBySideUpTo360AndStacksAbove) {
  struct Row {
    int height;
    bool vertical;
  };
  // 360 and 361 are the two sides of the limit: tallerThan(360) is strict, so 360 itself still
  // stands side by side.
  for (const auto& row : std::vector<Row>{{360, false}, {361, true}, {200, false}, {600, true}}) {
    SCOPED_TRACE(row.height);
    auto* first = new QWidget;
    first->setMinimumSize(120, 100);
    // The maximum is below the 384 px that the wide layout leaves for this part, so centring has
    // visible slack to distribute.
    first->setMaximumWidth(350);
    auto* second = new ConnectButton;
    AdaptiveAxis axis(first, second, AdaptiveAxis::tallerThan(360), 16);
    axis.resize(600, row.height);
    // A hidden widget holds its resize event back until it is shown, so the geometry below is read
    // only after show().
    axis.show();
    EXPECT_EQ(axis.vertical(), row.vertical);
    const QRect a = first->geometry();
    const QRect b = second->geometry();
    if (row.vertical) {
      // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a part in rows 0
      // to 99 and one starting at 116 are 116 - 99 - 1 = 16 apart.
      EXPECT_EQ(b.top() - a.bottom() - 1, 16);
      EXPECT_EQ(a.center().x(), b.center().x());
    } else {
      // The first part is centred in the free width before the gap.
      const int free_width = 600 - 16 - b.width();
      // With a button 200 wide the free width is 600 - 16 - 200 = 384; a first part at its 350
      // maximum then starts at (384 - 350) / 2 = 17.
      EXPECT_EQ(a.left(), (free_width - a.width()) / 2);
      // right() is inclusive too, so 599 means flush with the end of the 600 px axis.
      EXPECT_EQ(b.right(), 599);
      EXPECT_EQ(b.width(), std::min(200, row.height));
      EXPECT_EQ(a.height(), row.height);
    }
  }
}

TEST_F(ConnectWidgetsTest, BadgeMarkAndNameFollowTheState) {
  struct Row {
    const char* name;
    VpnState state;
    BadgeMark mark;
  };
  const std::vector<Row> rows = {
      {"connecting", VpnState::connecting(), BadgeMark::spinner},
      {"disconnecting", VpnState::disconnecting(), BadgeMark::spinner},
      {"connected", VpnState::connected(), BadgeMark::filledShield},
      {"not connected", VpnState::notConnected(), BadgeMark::outlinedShield},
      {"tunnel unavailable", VpnState::tunnelUnavailable(), BadgeMark::outlinedShield},
      {"reconnecting", VpnState::reconnecting(), BadgeMark::outlinedShield},
      {"error", VpnState::error(), BadgeMark::outlinedShield},
      {"unknown", VpnState::unknown(), BadgeMark::outlinedShield},
  };
  testing::LogCapture log;
  // One widget goes through all rows, so each mark must replace the one before it, including the
  // step from spinner back to shield.
  VpnConnectionStatus status;
  status.show();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    status.setVpnState(row.state);
    EXPECT_EQ(status.badge()->mark(), row.mark);
    EXPECT_EQ(status.badge()->accessibleName(), QString::fromStdString(row.state.label()));
    EXPECT_EQ(status.badge()->height(), 40);
    const std::string line = "VPN State in VpnConnectionStatus widget: " + row.state.kindName();
    const auto before = log.count(line);
    (void)status.grab();
    EXPECT_EQ(log.count(line), before + 1);
  }
}

TEST_F(ConnectWidgetsTest, AddressIsCutBeforeTheFirstSlash) {
  struct Row {
    QString ip;
    QString shown;
  };
  VpnConnectionStatus status;
  // The third sample has two slashes and must lose everything from the first one on; cutting at
  // the last would leave "fd00::5/64". Text without a slash passes unchanged, and an empty address
  // empties the label again.
  for (const auto& row : std::vector<Row>{{"10.1.2.3/16", "10.1.2.3"}, {"10.1.2.3", "10.1.2.3"}, {"", ""},
                                          {"fd00::5/64/x", "fd00::5"}}) {
    SCOPED_TRACE(row.ip.toStdString());
    status.setAddress(row.ip);
    EXPECT_EQ(status.address(), row.shown);
    // The label is looked up by its object name, so renaming it in the widget breaks this test.
    auto* label = status.findChild<QLabel*>("vpnAddress");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), row.shown);
    EXPECT_EQ(label->accessibleName(), row.shown);
    // Plain text keeps QLabel from guessing the format, so markup in an address would show as
    // characters.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
}

TEST_F(ConnectWidgetsTest, CardIsAKeyboardReachableButtonNamedByItsTitle) {
  InformationButton card("Network");
  card.setValue("Lab");
  card.setDetail("Lab Org");
  card.resize(card.sizeHint());
  card.show();
  EXPECT_EQ(card.accessibleName(), "Network");
  EXPECT_EQ(card.accessibleDescription(), "Lab, Lab Org");
  EXPECT_EQ(card.focusPolicy(), Qt::StrongFocus);
  QSignalSpy clicks(&card, &QAbstractButton::clicked);
  QTest::mouseClick(&card, Qt::LeftButton);
  QTest::keyClick(&card, Qt::Key_Space);
  // One click from the mouse and one from Space; both are complete when the QTest calls return, so
  // no waiting is needed.
  EXPECT_EQ(clicks.count(), 2);
}

}  // namespace
}  // namespace app
