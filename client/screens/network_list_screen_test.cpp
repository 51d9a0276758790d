/*
 * Both list screens are driven through a real navigator by mouse clicks, against a test world that
 * holds the networks, the connection and a configurator whose fetches the test completes by hand.
 * Each test then compares the cards' marks with what the world recorded: fetched lists the
 * configurations asked for, connection_sets the connections set by the screens. Holding a fetch
 * open is what lets the tests look at the state in between.
 */
#include "client/screens/network_list_screen.h"

#include <gtest/gtest.h>

#include <QTest>

#include "client/screens/gateway_list_screen.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/screen_title_bar.h"

namespace app {
namespace {

using testing::findByName;
using testing::makeNetwork;
using testing::pumpEvents;
using testing::ScreensWorld;
using testing::visibleCards;

// Reads the accessible names, where checked() reads the visible titles, so the two helpers
// together cover both texts of a card.
std::vector<std::string> titles(const std::vector<ListCard*>& cards) {
  std::vector<std::string> names;
  for (ListCard* card : cards) names.push_back(card->accessibleName().toStdString());
  return names;
}

// The names of the cards that carry the check mark.
std::vector<std::string> checked(const std::vector<ListCard*>& cards) {
  std::vector<std::string> names;
  for (ListCard* card : cards) {
    if (card->isCurrent()) names.push_back(card->title().toStdString());
  }
  return names;
}

class ListScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.networks.setState(NetworkList({makeNetwork("alpha", {"a1", "a2"}), makeNetwork("beta", {"b1", "b2"}),
                                          makeNetwork("gamma")}));
    // No exit node is given, yet the tests find "a1" checked: the connection picks the network's
    // first one. "gamma" has none and so stays without.
    world_.connection.setCurrentConnection(ConnectionInfo{network("alpha"), std::nullopt});
  }

  NetworkPtr network(const std::string& name) const {
    return world_.networks.state().findByName(name);
  }

  // The connect screen with the list pushed above it, as the app has it.
  Navigator& openList(const QString& route) {
    Navigator& navigator = world_.open("/connect");
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference can't do.
    EXPECT_TRUE(navigator.push(route));
    return navigator;
  }

  void tap(Navigator& navigator, const QString& name) {
    auto* card = findByName<ListCard>(&navigator, name);
    // A failed ASSERT leaves only tap(), not the test that called it.
    ASSERT_NE(card, nullptr) << name.toStdString();
    QTest::mouseClick(card, Qt::LeftButton);
  }

  ScreensWorld world_;
};

TEST_F(ListScreensTest, NetworkListShowsTitleBackAndOneCardPerNetworkWithTheCurrentChecked) {
  Navigator& navigator = openList("/networkList");
  auto* bar = navigator.currentWidget()->findChild<ScreenTitleBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Networks");
  EXPECT_EQ(titles(visibleCards(&navigator)), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"alpha"});

  auto* back = findByName<QAbstractButton>(&navigator, "Back");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  QTRY_COMPARE(navigator.routes(), std::vector<QString>{"/connect"});
}

TEST_F(ListScreensTest, OneSelectionAtATimeAndTheCheckMarkFollowsTheCurrentConnection) {
  Navigator& navigator = openList("/networkList");
  tap(navigator, "beta");
  // The fetch is requested within the click itself, so no waiting is needed before this check.
  ASSERT_EQ(world_.configurator.waiting(), 1u);
  EXPECT_TRUE(findByName<ListCard>(&navigator, "beta")->isBusy());

  // While beta is fetched a second tap, on any card, is ignored.
  tap(navigator, "gamma");
  tap(navigator, "beta");
  // Events are run so that a wrongly accepted tap would have had its chance to add a fetch.
  pumpEvents();
  EXPECT_EQ(world_.configurator.fetched, std::vector<std::string>{"beta"});
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"alpha"});

  world_.configurator.finish();
  QTRY_COMPARE(checked(visibleCards(&navigator)), std::vector<std::string>{"beta"});
  EXPECT_FALSE(findByName<ListCard>(&navigator, "beta")->isBusy());
  // Just the screen's own set is counted; the one made directly in SetUp() is not in this list.
  ASSERT_EQ(world_.connection_sets.size(), 1u);
  EXPECT_EQ(world_.connection_sets[0].network, network("beta"));
  // The screen passes no exit node, and the connection's state fills in "b1". Comparing both shows
  // that the choice of the first node is not made by the screen.
  EXPECT_FALSE(world_.connection_sets[0].exitNode.has_value());
  ASSERT_TRUE(world_.connection.state().exitNode.has_value());
  EXPECT_EQ(world_.connection.state().exitNode->name, "b1");
  EXPECT_EQ(navigator.routes(), (std::vector<QString>{"/connect", "/networkList"}));

  // The selection ended when beta became current: taps count again, the
  // current network's included, which is fetched and set once more.
  world_.configurator.immediate = true;
  tap(navigator, "beta");
  QTRY_COMPARE(world_.connection_sets.size(), std::size_t{2});
  EXPECT_EQ(world_.configurator.fetched, (std::vector<std::string>{"beta", "beta"}));
  // This tap would be ignored if selecting "beta" again had left the selection open, so the mark
  // on "gamma" also proves that the repeat ended.
  tap(navigator, "gamma");
  QTRY_COMPARE(checked(visibleCards(&navigator)), std::vector<std::string>{"gamma"});
  EXPECT_FALSE(world_.connection.state().exitNode.has_value());
}

TEST_F(ListScreensTest, FailedSelectionIsNotShownAndBlocksTapsUntilTheListIsOpenedAgain) {
  testing::LogCapture log;
  Navigator& navigator = openList("/networkList");
  tap(navigator, "beta");
  world_.configurator.finish("Request failed with status: 500 Internal Server Error");
  // The screen logs the failure before it clears the busy mark, so once the mark is gone the log
  // can be read without further waiting.
  QTRY_VERIFY(!findByName<ListCard>(&navigator, "beta")->isBusy());
  EXPECT_TRUE(log.contains("500 Internal Server Error"));
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(world_.connection_sets.empty());
  EXPECT_TRUE(world_.dialogs.empty());

  tap(navigator, "gamma");
  // Even the network that is still current can't be tapped, as the block doesn't look at which
  // card was chosen.
  tap(navigator, "alpha");
  pumpEvents();
  EXPECT_EQ(world_.configurator.fetched, std::vector<std::string>{"beta"});

  QTest::mouseClick(findByName<QAbstractButton>(&navigator, "Back"), Qt::LeftButton);
  QTRY_COMPARE(navigator.routes(), std::vector<QString>{"/connect"});
  // Pushing the route builds a new screen, whose selection starts out empty; that alone lifts the
  // block.
  ASSERT_TRUE(navigator.push("/networkList"));
  QTRY_VERIFY(findByName<ListCard>(&navigator, "gamma") != nullptr);
  world_.configurator.immediate = true;
  tap(navigator, "gamma");
  QTRY_COMPARE(checked(visibleCards(&navigator)), std::vector<std::string>{"gamma"});
}

TEST_F(ListScreensTest, GatewayListShowsTheCurrentNetworksExitNodesAndTapsChooseOne) {
  struct Row {
    const char* name;
    std::optional<std::string> network;
    std::vector<std::string> cards;
    std::vector<std::string> checkedAtStart;
  };
  const Row rows[] = {
      {"no network chosen", std::nullopt, {}, {}},
      {"network without exit nodes", "gamma", {}, {}},
      {"network with exit nodes", "alpha", {"a1", "a2"}, {"a1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row's screens are dropped before the connection changes, so each row tests a
    // freshly opened list.
    world_.navigator.reset();
    world_.connection.setCurrentConnection(ConnectionInfo{row.network ? network(*row.network) : nullptr, {}});
    Navigator& navigator = openList("/gatewayList");
    auto* bar = navigator.currentWidget()->findChild<ScreenTitleBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), "Networks");
    EXPECT_NE(findByName<QAbstractButton>(&navigator, "Back"), nullptr);
    EXPECT_EQ(titles(visibleCards(&navigator)), row.cards);
    EXPECT_EQ(checked(visibleCards(&navigator)), row.checkedAtStart);
    // The first two rows end here, having no card to tap.
    if (row.cards.empty()) continue;

    std::size_t sets = world_.connection_sets.size();
    // The last card is tapped first because "a1" is already checked: moving to "a2" shows a
    // change, and the later tap on "a1" shows the way back.
    tap(navigator, QString::fromStdString(row.cards.back()));
    QTRY_COMPARE(checked(visibleCards(&navigator)), std::vector<std::string>{row.cards.back()});
    EXPECT_EQ(world_.connection_sets.size(), sets + 1);
    EXPECT_EQ(world_.connection.state().network, network(*row.network));
    EXPECT_EQ(world_.connection.state().exitNode->name, row.cards.back());
    // Taps are not guarded: the first one again is taken at once.
    tap(navigator, QString::fromStdString(row.cards.front()));
    QTRY_COMPARE(checked(visibleCards(&navigator)), std::vector<std::string>{row.cards.front()});
    EXPECT_EQ(navigator.routes(), (std::vector<QString>{"/connect", "/gatewayList"}));
    // Exit nodes come with the network already held, so choosing one must not fetch a
    // configuration.
    EXPECT_TRUE(world_.configurator.fetched.empty());
  }
}

TEST_F(ListScreensTest, GatewayCheckMarkFollowsChangesMadeElsewhere) {
  Navigator& navigator = openList("/gatewayList");
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"a1"});
  world_.connection.setCurrentConnection(ConnectionInfo{network("alpha"), network("alpha")->exitNodes[1]});
  // Checked without waiting: the watcher redraws within the set call, and since the node list is
  // unchanged only the mark moves from "a1" to "a2".
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"a2"});
  // Another network brings another node list, so this time the cards themselves are rebuilt, and
  // the mark lands on "b1" by the same default as at the start.
  world_.connection.setCurrentConnection(ConnectionInfo{network("beta"), std::nullopt});
  QTRY_COMPARE(titles(visibleCards(&navigator)), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(checked(visibleCards(&navigator)), std::vector<std::string>{"b1"});
}

}  // namespace
}  // namespace app
