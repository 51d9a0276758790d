/*
 * Drives the screen through a real Navigator and the real settings service, over an in-memory
 * preferences store that can be made to fail or to call back on a write. A test chooses a network,
 * opens the route, acts on the widgets and then compares the network object, the stored list and
 * the cards drawn. Choosing a network goes through the same connection holder the screen watches,
 * so it can happen before or after opening. The screen refers to the fixture's holder and
 * settings, so the navigator that owns it has to go first.
 */
#include "client/screens/split_tunnels_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/screens/settings_screens_test_support.h"
#include "client/services/nebula_config/network_config_modification_service.h"
#include "client/services/storage/memory_stores.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_card.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::click;
using testing::named;

using Ranges = std::vector<std::string>;

// These two repeat literals from the screen's source, which does not export them; a change of
// wording there has to be made here too.
constexpr char kNoNetwork[] = "No network selected.";
constexpr char kNoRanges[] = "No split tunnels configured.";

// The preferences store under the real per-network settings: it can fail
// like a broken disk, and tells the test when a list is being stored.
class WatchedPreferences final : public MemoryPreferencesStore {
 public:
  // The callback comes before the failure, so it sees failing attempts as well. A broken store
  // throws before reaching the base class, leaving the value stored earlier untouched.
  void setStringList(const std::string& key, const std::vector<std::string>& values) override {
    if (onStore) onStore();
    if (broken) throw std::runtime_error("preferences file is read-only");
    MemoryPreferencesStore::setStringList(key, values);
  }
  // Fails and calls back just as setStringList() does, so dropping a key is covered like writing
  // one.
  void remove(const std::string& key) override {
    if (onStore) onStore();
    if (broken) throw std::runtime_error("preferences file is read-only");
    MemoryPreferencesStore::remove(key);
  }

  bool broken = false;
  // May be left empty; then nothing is called. It runs inside the store call, while the screen is
  // still busy.
  std::function<void()> onStore;
};

// The real settings, counting the screen's calls.
class CountedSettings final : public SplitTunnelSettings {
 public:
  // The storage shares this preferences object with the fixture, so what the screen stores can be
  // read back directly.
  explicit CountedSettings(std::shared_ptr<WatchedPreferences> preferences)
      : settings_(std::make_shared<NetworkSettingsStorage>(std::move(preferences))) {}
  // Counts before forwarding, so a store that throws is counted too.
  void updateSplitTunnelCIDRs(Network& network, const Ranges& ranges) override {
    ++stores;
    settings_.updateSplitTunnelCIDRs(network, ranges);
  }

  int stores = 0;

 private:
  NetworkConfigModificationService settings_;
};

class SplitTunnelsScreenTest : public ::testing::Test {
 protected:
  // Qt needs the application object before the first widget; none of the fixture's members makes
  // one on construction.
  void SetUp() override { test_support::offscreenApp(); }

  // Destroys the screen while the holder and settings it refers to still exist.
  void TearDown() override { navigator_.reset(); }

  // Makes a new network object on each call, so even a repeated name counts as a change for the
  // screen. The returned pointer shares the object the screen edits, which lets a test see its
  // list change. The ranges go straight into the object, neither checked nor stored.
  NetworkPtr choose(const std::string& name, Ranges ranges = {}) {
    auto network = std::make_shared<NebulaNetwork>("acme", name);
    network->splitTunnelCidrs = std::move(ranges);
    connection_.setState(ConnectionInfo{network, std::nullopt});
    testing::pumpEvents();
    return network;
  }

  // Starts at "/connect" and pushes the screen on top, so Back has a page to return to. A second
  // call replaces the navigator and with it the earlier screen, so pointers from before must not
  // be used again.
  QWidget* open(QSize size = {600, 440}) {
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/connect", [](Navigator&, const auto&) { return new QLabel("connect screen"); }},
                   {"/split-tunnels", [this](Navigator& navigator, const auto&) {
                      return new SplitTunnelsScreen(navigator, connection_, settings_);
                    }}},
        "/connect");
    navigator_->resize(size);
    navigator_->show();
    EXPECT_TRUE(navigator_->push("/split-tunnels"));
    testing::pumpEvents();
    return navigator_->currentWidget();
  }
  SplitTunnelsScreen* screen() const { return dynamic_cast<SplitTunnelsScreen*>(navigator_->currentWidget()); }
  // Looked up afresh on each call. The field exists from construction on, so a null here means
  // that its page is hidden, not that it was never made.
  QLineEdit* field() const { return named<QLineEdit>(screen(), kAddCidrLabel); }
  QWidget* addButton() const { return named(screen(), "Add"); }

  // Reads the cards by their place on the page, so a wrong drawing order fails the comparison even
  // when the stored order is right.
  Ranges shownRanges() const {
    Ranges ranges;
    for (SettingsCard* card : testing::topToBottom<SettingsCard>(screen()))
      ranges.push_back(card->title().toStdString());
    return ranges;
  }
  // Keeps "nothing stored" (no value) apart from a stored list that is empty.
  std::optional<Ranges> stored(const Network& network) const {
    return preferences_->getStringList(NetworkSettingsStorage::splitTunnelKey(network));
  }
  void type(const QString& text) {
    field()->setText(text);
    testing::pumpEvents();
  }

  testing::LogCapture log_;
  std::shared_ptr<WatchedPreferences> preferences_ = std::make_shared<WatchedPreferences>();
  // Built from preferences_, which therefore has to be declared above it.
  CountedSettings settings_{preferences_};
  StateHolder<ConnectionInfo> connection_{ConnectionInfo{}};
  std::unique_ptr<Navigator> navigator_;
};

// Opens without a network and chooses one afterwards, so the swap of pages has to come from the
// screen's watch on the connection.
TEST_F(SplitTunnelsScreenTest, WithoutANetworkOnlyThatIsSaid) {
  QWidget* page = open();
  auto* bar = page->findChild<ScreenTitleBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Split Tunnels");
  EXPECT_NE(named<QLabel>(page, kNoNetwork), nullptr);
  EXPECT_EQ(field(), nullptr);
  EXPECT_EQ(addButton(), nullptr);
  EXPECT_EQ(named<QLabel>(page, kNoRanges), nullptr);
  EXPECT_TRUE(shownRanges().empty());

  choose("Lab");
  EXPECT_EQ(named<QLabel>(page, kNoNetwork), nullptr);
  EXPECT_NE(named<QLabel>(page,
                          "CIDRs added here will bypass the Lab secure network. Use this for destinations "
                          "that must not be routed through the tunnel."),
            nullptr);
  EXPECT_NE(named<QLabel>(page, kNoRanges), nullptr);
  ASSERT_NE(field(), nullptr);
  EXPECT_NE(addButton(), nullptr);
  // Back pops the screen, which leaves the start route alone on the stack.
  click(named(page, "Back"));
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
}

TEST_F(SplitTunnelsScreenTest, EnterAndAddBothStoreTheTrimmedText) {
  for (const bool enter : {false, true}) {
    SCOPED_TRACE(enter ? "Enter" : "Add");
    NetworkPtr network = choose("Lab", {"fd00::/8"});
    open();
    // Blanks, a tab and a no-break space surround the range; QString::trimmed() drops all of
    // these, since it goes by Unicode white space.
    type(" \t10.0.0.0/24\u00a0 ");
    if (enter) {
      field()->setFocus();
      QTest::keyClick(field(), Qt::Key_Return);
      testing::pumpEvents();
    } else {
      click(addButton());
    }
    // The new range goes to the end: the list keeps the order of adding and is not sorted.
    EXPECT_EQ(network->splitTunnelCidrs, (Ranges{"fd00::/8", "10.0.0.0/24"}));
    EXPECT_EQ(stored(*network), (Ranges{"fd00::/8", "10.0.0.0/24"}));
    EXPECT_EQ(shownRanges(), (Ranges{"fd00::/8", "10.0.0.0/24"}));
    EXPECT_EQ(field()->text(), "");
    EXPECT_TRUE(screen()->errorText().isEmpty());
    EXPECT_NE(named(screen(), "Delete 10.0.0.0/24"), nullptr);
  }
}

TEST_F(SplitTunnelsScreenTest, RefusedTextsShowTheirReasonAndChangeNothing) {
  struct Row {
    const char* name;
    QString text;
    QString error;
  };
  // Each piece has 12 characters, so the loop stops after 834 pieces, at 10,008. Trimming takes
  // the last blank but leaves the inner ones and hundreds of slashes, hence the format message.
  QString paste;
  while (paste.size() < 10000) paste += "10.0.0.0/24 ";
  const std::vector<Row> rows = {
      {"empty", "", "Enter a CIDR."},
      {"blanks", " \t \u00a0", "Enter a CIDR."},
      {"Arabic-Indic digits", "\u0661\u0660.\u0660.\u0660.\u0660/\u0668", "Prefix must be a number."},
      {"two slashes", "1.2.3.4/24/5", "Format must be address/prefix."},
      {"IPv6 without a number", "::/x", "Prefix must be a number."},
      {"10,000-character paste", paste, "Format must be address/prefix."},
      {"50-digit prefix", "10.0.0.0/" + QString(50, '9'), "IPv4 prefix must be 4-32."},
      {"host bits", "10.0.0.1/24", "Has host bits set. Did you mean 10.0.0.0/24?"},
      {"leading zero of a listed range", "010.0.0.0/8", "Has host bits set. Did you mean 10.0.0.0/8?"},
      {"listed", "10.0.0.0/8", "Already added."},
      {"prefix too long", "10.0.0.0/33", "IPv4 prefix must be 4-32."},
      {"not an address", "example/8", "Address must be IPv4 or IPv6."},
      {"IPv6 prefix", "fd00::/130", "IPv6 prefix must be 4-128."},
  };
  NetworkPtr network = choose("Lab", {"10.0.0.0/8"});
  QWidget* page = open();
  // One screen serves all rows, so each reason also has to replace the one before it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    type(row.text);
    click(addButton());
    EXPECT_EQ(screen()->errorText(), row.error);
    EXPECT_NE(named<QLabel>(page, row.error), nullptr);
    EXPECT_EQ(field()->accessibleDescription(), row.error);
    // Compared with the untrimmed text: a refusal must not tidy what was typed.
    EXPECT_EQ(field()->text(), row.text);
    EXPECT_EQ(network->splitTunnelCidrs, Ranges{"10.0.0.0/8"});
    EXPECT_EQ(shownRanges(), Ranges{"10.0.0.0/8"});
    EXPECT_EQ(settings_.stores, 0);
    // choose() set the list on the object alone, so any stored value would have come from the
    // screen.
    EXPECT_FALSE(stored(*network).has_value());
    EXPECT_TRUE(field()->isEnabled());
  }
  // The reason stays until the next store.
  type("192.168.0.0/16");
  click(addButton());
  EXPECT_TRUE(screen()->errorText().isEmpty());
  EXPECT_TRUE(field()->accessibleDescription().isEmpty());
  EXPECT_EQ(stored(*network), (Ranges{"10.0.0.0/8", "192.168.0.0/16"}));
}

TEST_F(SplitTunnelsScreenTest, DeleteRemovesTheRangeAtItsPosition) {
  NetworkPtr network = choose("Lab", {"10.0.0.0/8", "fd00::/8", "192.168.0.0/16"});
  QWidget* page = open();
  click(named(page, "Delete fd00::/8"));
  EXPECT_EQ(stored(*network), (Ranges{"10.0.0.0/8", "192.168.0.0/16"}));
  EXPECT_EQ(shownRanges(), (Ranges{"10.0.0.0/8", "192.168.0.0/16"}));
  click(named(page, "Delete 192.168.0.0/16"));
  click(named(page, "Delete 10.0.0.0/8"));
  EXPECT_TRUE(network->splitTunnelCidrs.empty());
  // Deleting the last range leaves no stored value at all, rather than an empty list.
  EXPECT_FALSE(stored(*network).has_value());
  EXPECT_NE(named<QLabel>(page, kNoRanges), nullptr);
}

TEST_F(SplitTunnelsScreenTest, WhileStoringEveryActionIsDisabledAndTheReasonIsCleared) {
  NetworkPtr network = choose("Lab", {"10.0.0.0/8"});
  open();
  // Has host bits, so a reason is showing before the store that should clear it.
  type("10.0.0.1/8");
  click(addButton());
  ASSERT_FALSE(screen()->errorText().isEmpty());

  struct Seen {
    bool busy, field, add, remove;
    QString error;
  };
  std::vector<Seen> seen;
  // Runs within click(), between the two redraws of persist(), the one moment at which the
  // disabled state can be observed.
  preferences_->onStore = [&] {
    seen.push_back({screen()->busy(), field()->isEnabled(), addButton()->isEnabled(),
                    named(screen(), "Delete 10.0.0.0/8")->isEnabled(), screen()->errorText()});
  };
  type("172.16.0.0/12");
  click(addButton());
  // Shows that one click stores once, and stops the test before seen[0] is read from an empty
  // vector.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].busy);
  EXPECT_FALSE(seen[0].field);
  EXPECT_FALSE(seen[0].add);
  EXPECT_FALSE(seen[0].remove);
  EXPECT_TRUE(seen[0].error.isEmpty());
  EXPECT_FALSE(screen()->busy());
  EXPECT_TRUE(field()->isEnabled());
  EXPECT_TRUE(addButton()->isEnabled());
  EXPECT_TRUE(named(screen(), "Delete 10.0.0.0/8")->isEnabled());
}

// Nothing was stored before, so the rollback has to bring back an empty list. The failure shows up
// in the log and not under the field, whose text stays.
TEST_F(SplitTunnelsScreenTest, AFailedStoreIsNotShownAndKeepsTheFieldText) {
  NetworkPtr network = choose("Lab");
  open();
  preferences_->broken = true;
  type("10.0.0.0/24");
  click(addButton());
  EXPECT_EQ(settings_.stores, 1);
  EXPECT_FALSE(stored(*network).has_value());
  // The range is neither kept nor shown, so the same text can be tried again.
  EXPECT_TRUE(network->splitTunnelCidrs.empty());
  EXPECT_TRUE(shownRanges().empty());
  EXPECT_EQ(field()->text(), "10.0.0.0/24");
  EXPECT_TRUE(screen()->errorText().isEmpty());
  EXPECT_FALSE(screen()->busy());
  EXPECT_TRUE(field()->isEnabled());
  EXPECT_TRUE(addButton()->isEnabled());
  EXPECT_TRUE(log_.contains("ERROR: Uncaught error: preferences file is read-only"));

  preferences_->broken = false;
  // Works without retyping. Had the failed range stayed in the list, this click would be refused
  // as already added.
  click(addButton());
  EXPECT_EQ(stored(*network), Ranges{"10.0.0.0/24"});
  EXPECT_EQ(field()->text(), "");
}

// Uses a range of over 10,000 characters at a wide and a narrow window. It would not pass the
// screen's own check, but ranges set through choose() skip that.
TEST_F(SplitTunnelsScreenTest, NothingIsCutOffAtTheWindowsWidths) {
  for (const int width : {600, 350}) {
    SCOPED_TRACE(width);
    choose("engineering_lab",
           {"10.0.0.0/8", "fd00:1234:5678:9abc:def0:1234:5678:9a00/120", "fd00:" + std::string(10000, 'a') + "/64"});
    open({width, 440});
    // Refused for its host bits, so that the error label is visible and measured too.
    type("10.0.0.1/24");
    click(addButton());
    ASSERT_FALSE(screen()->errorText().isEmpty());
    testing::expectNothingClipped(screen());
    // A widget's position is relative to its parent, so the label's corner is mapped to the screen
    // first. The check below then shows that long cards do not push the entry row out of the page.
    const QRect error(named<QLabel>(screen(), screen()->errorText())->mapTo(screen(), QPoint()),
                      named<QLabel>(screen(), screen()->errorText())->size());
    EXPECT_LE(error.bottom(), screen()->height());
  }
}

// Switches networks under an open screen. The delete that follows must reach the new network, as
// the buttons look up the current one when clicked.
TEST_F(SplitTunnelsScreenTest, ChangingTheNetworkShowsItsRanges) {
  choose("Lab", {"10.0.0.0/8"});
  QWidget* page = open();
  EXPECT_EQ(shownRanges(), Ranges{"10.0.0.0/8"});
  NetworkPtr office = choose("Office", {"fd00::/8", "192.168.0.0/16"});
  EXPECT_EQ(shownRanges(), (Ranges{"fd00::/8", "192.168.0.0/16"}));
  EXPECT_NE(named<QLabel>(page,
                          "CIDRs added here will bypass the Office secure network. Use this for destinations "
                          "that must not be routed through the tunnel."),
            nullptr);
  click(named(page, "Delete fd00::/8"));
  EXPECT_EQ(stored(*office), Ranges{"192.168.0.0/16"});
  // An empty state has to bring the placeholder back after a network was shown.
  connection_.setState(ConnectionInfo{});
  EXPECT_NE(named<QLabel>(page, kNoNetwork), nullptr);
  EXPECT_EQ(field(), nullptr);
}

}  // namespace
}  // namespace app
