#include "client/screens/trusted_networks_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/screens/settings_screens_test_support.h"
#include "client/services/vpn/completer.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/remote_vpn_backend.h"
#include "client/services/vpn/vpn_service.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_card.h"
#include "host/named_pipe_client.h"
#include "host/pipe_channels.h"
#include "host/test_dispatch_window.h"
#include "host/test_pipe_server.h"
#include "host/ui_thread_dispatcher.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using nlohmann::json;
using testing::allNamed;
using testing::click;
using testing::named;

constexpr char kMac[] = "52:54:00:12:34:56";
// Its hex letters let a test spell the same address in upper case, which kMac, made of digits,
// could not do.
constexpr char kOtherMac[] = "52:54:00:ab:cd:ef";

// The link to the service: records each command; while `hold` is set a send
// waits until the test ends it, and `refusal` makes sends fail as the host
// does when the service cannot be written to.
class HeldSupervisorComms final : public SupervisorComms {
 public:
  QCoro::Task<> init() override { co_return; }
  QCoro::Task<> startListening() override { co_return; }
  void stopListening() override {}
  QCoro::Task<bool> isConnected() override { co_return true; }
  // The command is recorded before any wait or failure, so held and refused sends count in
  // sentLists() too. The call throws when the outcome holds a text and returns normally when it is
  // nullopt.
  QCoro::Task<> sendCommand(nlohmann::ordered_json command) override {
    // Dumping and parsing again turns the ordered_json into a plain json, whose objects compare
    // without regard to the order of their keys.
    commands.push_back(json::parse(command.dump()));
    std::optional<std::string> failure = refusal;
    if (hold) {
      // The copy put into `pending` and the one awaited here share one outcome, so completing the
      // copy from the test resumes this coroutine.
      Completer<std::optional<std::string>> outcome;
      pending.push_back(outcome);
      // A held send takes its result from finishAll(), which replaces whatever `refusal` said.
      failure = co_await outcome;
    }
    if (failure) throw PlatformException("SendCommandError", *failure);
  }
  const Broadcast<std::string>& messageStream() const override { return messages_; }
  const Broadcast<json>& jsonMessageStream() const override { return json_; }

  // `data` is JSON text inside the JSON message, so callers dump their value before passing it.
  void update(const std::string& type, const std::string& data) {
    json_.add(json{{"source", "supervisor"}, {"updateType", type}, {"data", data}});
  }
  // Gives the held sends one common outcome, nullopt meaning success. Entries are not taken out of
  // `pending`, so a later call completes the earlier ones again, as happens in the test that
  // refuses one send and then accepts the next.
  void finishAll(std::optional<std::string> failure = std::nullopt) {
    for (auto& outcome : pending) outcome.complete(failure);
  }
  // The lists of the "trustedNetworks.set" requests, in order.
  std::vector<json> sentLists() const {
    std::vector<json> lists;
    for (const json& command : commands) {
      // Commands with another action, or with none, are skipped; the default "" keeps a missing
      // key from throwing.
      if (command.value("action", "") == "trustedNetworks.set") lists.push_back(command["trustedNetworks"]);
    }
    return lists;
  }

  // Read at the moment of a send: clearing it does not release a send that already waits.
  bool hold = false;
  std::optional<std::string> refusal;
  std::vector<json> commands;
  std::vector<Completer<std::optional<std::string>>> pending;

 private:
  Broadcast<std::string> messages_;
  Broadcast<json> json_;
};

// The visible texts of one card. The defaulted comparison lets a test compare a whole list at
// once, which checks the number and order of the cards as well.
struct CardView {
  std::string title;
  std::string subtitle;
  bool operator==(const CardView&) const = default;
};

// The cards of the trusted list, top to bottom (the current-network card is
// the first card of the screen and is left out).
std::vector<CardView> listCards(QWidget* root) {
  std::vector<SettingsCard*> cards = testing::topToBottom<SettingsCard>(root);
  std::vector<CardView> views;
  // Without any cards the loop does not run either, so an empty result does not tell whether the
  // current-network card is there.
  for (std::size_t i = 1; i < cards.size(); ++i) {
    views.push_back({cards[i]->title().toStdString(), cards[i]->subtitle().toStdString()});
  }
  return views;
}

// Relies on the current-network card being the topmost one; gives null when the screen has no
// cards.
SettingsCard* currentCard(QWidget* root) {
  std::vector<SettingsCard*> cards = testing::topToBottom<SettingsCard>(root);
  return cards.empty() ? nullptr : cards.front();
}

class TrustedNetworksScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs an application object before the first widget is created.
    test_support::offscreenApp();
    auto comms = std::make_unique<HeldSupervisorComms>();
    // The move below passes on the ownership, not the object, so this pointer stays good for as
    // long as the backend inside service_ lives.
    comms_ = comms.get();
    service_ = std::make_shared<VpnService>(std::make_unique<RemoteVpnBackend>(std::move(comms)));
    test_support::wait(service_->init());
    trusted_ = std::make_unique<TrustedNetworksNotifier>(service_);
    gateway_ = std::make_unique<PrimaryGatewayNotifier>(service_);
  }

  // The screen is built on references to the notifiers, so the navigator showing it goes while
  // they are still alive.
  void TearDown() override { navigator_.reset(); }

  // The connect screen with the trusted networks screen pushed above it.
  QWidget* open(QSize size = {600, 440}) {
    // A second call destroys the navigator of the first, so a page from an earlier open() must not
    // be used after it.
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/connect", [](Navigator&, const auto&) { return new QLabel("connect screen"); }},
                   {"/trusted-networks", [this](Navigator& navigator, const auto&) {
                      return new TrustedNetworksScreen(navigator, *trusted_, *gateway_);
                    }}},
        "/connect");
    navigator_->resize(size);
    navigator_->show();
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // widget.
    EXPECT_TRUE(navigator_->push("/trusted-networks"));
    testing::pumpEvents();
    return navigator_->currentWidget();
  }
  // Null when another page is on top, for example after going back.
  TrustedNetworksScreen* screen() const { return dynamic_cast<TrustedNetworksScreen*>(navigator_->currentWidget()); }

  // What the service reports; the holders follow on the event loop.
  void report(const json& list) {
    comms_->update("trustedNetworks", list.dump());
    testing::pumpEvents();
  }
  // With an empty `mac` the screen treats the network as not identified and offers neither Trust
  // nor Remove.
  void reportGateway(const std::string& ssid, const std::string& mac, const std::string& label) {
    comms_->update("primaryGateway", json{{"ssid", ssid}, {"mac", mac}, {"label", label}}.dump());
    testing::pumpEvents();
  }

  // Declared first and so destroyed last, after the objects that may still log while they go away.
  testing::LogCapture log_;
  HeldSupervisorComms* comms_ = nullptr;
  std::shared_ptr<VpnService> service_;
  std::unique_ptr<TrustedNetworksNotifier> trusted_;
  std::unique_ptr<PrimaryGatewayNotifier> gateway_;
  std::unique_ptr<Navigator> navigator_;
};

TEST_F(TrustedNetworksScreenTest, ShowsTitleIntroAndGoesBack) {
  QWidget* page = open();
  auto* bar = page->findChild<ScreenTitleBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Trusted Networks");
  EXPECT_NE(named<QLabel>(page, kTrustedNetworksIntro), nullptr);
  EXPECT_NE(named<QLabel>(page, "Current network"), nullptr);
  // The route the navigator started with stays below the pushed one, so one step back leaves just
  // "/connect".
  click(named(page, "Back"));
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
}

// One open page takes the reports in turn, so the card must also lose what the row before gave it:
// the fourth row has to remove the Trust button of the third.
TEST_F(TrustedNetworksScreenTest, CurrentNetworkCardTakesTheFormOfTheGateway) {
  struct Row {
    const char* name;
    json gateway;
    std::string title;
    std::string subtitle;
    char16_t glyph;
    // nullopt means that the card has no trailing widget at all.
    std::optional<QString> button;
  };
  // kMac is the second address of the entry, so the first row passes only if the screen looks past
  // an entry's first address. The stored kOtherMac is in lower case, and the row reporting it in
  // upper case expects "Trust": addresses are compared with regard to case.
  const json trustedList = json::array({{{"name", "Home"}, {"gatewayMacs", {kOtherMac, kMac}}}});
  const std::vector<Row> rows = {
      {"trusted",
       {{"ssid", "Home"}, {"mac", kMac}, {"label", "Home (Wi-Fi)"}},
       "Home (Wi-Fi)",
       "Already in the trusted list",
       settings_glyph::kVerifiedUser,
       "Remove"},
      {"not trusted",
       {{"ssid", "Cafe"}, {"mac", "52:54:00:00:00:01"}, {"label", "Cafe (Wi-Fi)"}},
       "Cafe (Wi-Fi)",
       "",
       settings_glyph::kLan,
       "Trust"},
      {"MAC differing in case only",
       {{"ssid", ""}, {"mac", "52:54:00:AB:CD:EF"}, {"label", "Wired"}},
       "Wired",
       "",
       settings_glyph::kLan,
       "Trust"},
      {"not identified, with a label",
       {{"ssid", ""}, {"mac", ""}, {"label", "Wired (no gateway MAC)"}},
       "Current network cannot be identified",
       "Wired (no gateway MAC)",
       settings_glyph::kLan,
       std::nullopt},
      {"not identified, without a label",
       {{"ssid", ""}, {"mac", ""}, {"label", ""}},
       "Current network cannot be identified",
       "",
       settings_glyph::kLan,
       std::nullopt},
  };
  QWidget* page = open();
  report(trustedList);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    comms_->update("primaryGateway", row.gateway.dump());
    testing::pumpEvents();
    // Looked up again after each report, so the checks do not depend on whether the screen keeps
    // its cards or replaces them.
    SettingsCard* card = currentCard(page);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title().toStdString(), row.title);
    EXPECT_EQ(card->subtitle().toStdString(), row.subtitle);
    EXPECT_EQ(card->leadingGlyph(), row.glyph);
    if (row.button) {
      ASSERT_NE(card->trailing(), nullptr);
      EXPECT_EQ(card->trailing()->accessibleName(), *row.button);
      // Both ways to the button must give one widget, which shows that the button found by name
      // sits on this card and not on one of the list.
      EXPECT_EQ(named(page, *row.button), card->trailing());
    } else {
      EXPECT_EQ(card->trailing(), nullptr);
      EXPECT_EQ(named(page, "Trust"), nullptr);
      EXPECT_EQ(named(page, "Remove"), nullptr);
    }
  }
}

TEST_F(TrustedNetworksScreenTest, ListShowsTheReportedEntriesInOrderWithPlaceholders) {
  QWidget* page = open();
  EXPECT_NE(named<QLabel>(page, "No trusted networks configured."), nullptr);
  EXPECT_TRUE(listCards(page).empty());

  // An entry without an address or a name gets a placeholder text, and several addresses are
  // joined with a comma and a space. The DNS server of "Lab" does not appear on its card.
  report(json::array({{{"name", "Office"}, {"gatewayMacs", json::array()}},
                      {{"name", ""}, {"gatewayMacs", {kMac}}},
                      {{"name", "Lab"}, {"gatewayMacs", {kMac, kOtherMac}}, {"dnsServers", {"10.0.0.53"}}}}));
  EXPECT_EQ(listCards(page),
            (std::vector<CardView>{
                {"Office", "(no MAC recorded)"}, {"(unnamed)", kMac}, {"Lab", std::string(kMac) + ", " + kOtherMac}}));
  EXPECT_EQ(named<QLabel>(page, "No trusted networks configured."), nullptr);
  // The placeholder is part of the button's accessible name too, so an entry without a name can
  // still be found and deleted.
  EXPECT_NE(named(page, "Delete (unnamed)"), nullptr);

  // An empty list is a report like any other: it takes the cards away and brings the hint back.
  report(json::array());
  EXPECT_TRUE(listCards(page).empty());
  EXPECT_NE(named<QLabel>(page, "No trusted networks configured."), nullptr);
}

TEST_F(TrustedNetworksScreenTest, TrustSendsAWiredEntryAndTheScreenChangesOnlyWhenTheServiceReportsBack) {
  QWidget* page = open();
  // The ssid is empty, so the new entry is named "Wired" and does not take the longer label.
  reportGateway("", kMac, std::string("Wired Network using MAC ") + kMac);
  click(named(page, "Trust"));

  ASSERT_EQ(comms_->sentLists().size(), 1u);
  EXPECT_EQ(comms_->sentLists().back(),
            json::parse(R"([{"name":"Wired","gatewayMacs":[")" + std::string(kMac) + R"("]}])"));
  // Sent, not yet confirmed: the screen still shows the service's list.
  EXPECT_FALSE(screen()->busy());
  EXPECT_TRUE(listCards(page).empty());
  EXPECT_NE(named(page, "Trust"), nullptr);

  // Plays the service's answer by reporting the sent list back; this is the step that adds the
  // card and turns Trust into Remove.
  report(comms_->sentLists().back());
  EXPECT_EQ(listCards(page), (std::vector<CardView>{{"Wired", kMac}}));
  EXPECT_EQ(currentCard(page)->subtitle(), "Already in the trusted list");
  EXPECT_NE(named(page, "Remove"), nullptr);
}

TEST_F(TrustedNetworksScreenTest, RemoveForgetsEveryEntryHoldingTheCurrentMac) {
  QWidget* page = open();
  reportGateway("Home", kMac, "Home (Wi-Fi)");
  // Two of the three entries hold kMac, "Home 5 GHz" as its second address. Both are dropped
  // whole, so the kOtherMac stored in "Home 5 GHz" goes with it, while "Office", which has the
  // same kOtherMac, stays.
  report(json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}},
                      {{"name", "Office"}, {"gatewayMacs", {kOtherMac}}},
                      {{"name", "Home 5 GHz"}, {"gatewayMacs", {kOtherMac, kMac}}}}));
  click(named(page, "Remove"));
  ASSERT_EQ(comms_->sentLists().size(), 1u);
  EXPECT_EQ(comms_->sentLists().back(),
            json::parse(R"([{"name":"Office","gatewayMacs":[")" + std::string(kOtherMac) + R"("]}])"));
  // Still three cards, because no report has come back yet.
  EXPECT_EQ(listCards(page).size(), 3u);
}

// Two entries can look alike on their cards and differ only in fields the screen does not show, so
// the rows compare the exact list sent, hidden fields included.
TEST_F(TrustedNetworksScreenTest, DeletingAnEntryDropsThatVeryEntryAndNoOther) {
  struct Row {
    const char* name;
    json list;
    int pressed;  // which of the two "Delete Home" buttons, top first
    json sent;
  };
  const json home = {{"name", "Home"}, {"gatewayMacs", {kMac}}};
  const json homeWithDns = {{"name", "Home"}, {"gatewayMacs", {kMac}}, {"dnsServers", {"10.0.0.53"}}};
  const json homeWithHosts = {{"name", "Home"}, {"gatewayMacs", {kMac}}, {"testHosts", {"intranet.example"}}};
  const json office = {{"name", "Office"}, {"gatewayMacs", {kOtherMac}}};
  // In the last row the entries are equal in every field, so only the position can decide.
  // Pressing the second button on [home, office, home] must send [home, office]; dropping the
  // first match would give [office, home], and dropping by value would leave [office].
  const std::vector<Row> rows = {
      {"alike on screen, second", json::array({homeWithDns, homeWithHosts, office}), 1,
       json::array({homeWithDns, office})},
      {"alike on screen, first", json::array({homeWithDns, homeWithHosts, office}), 0,
       json::array({homeWithHosts, office})},
      {"equal in every field", json::array({home, office, home}), 1, json::array({home, office})},
  };
  QWidget* page = open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Replaces the list on screen, so the rows do not build on one another.
    report(row.list);
    auto buttons = allNamed(page, "Delete Home");
    ASSERT_EQ(buttons.size(), 2u);
    // Nothing is held here, so the send ends without waiting and the screen is free again for the
    // next row.
    click(buttons[static_cast<std::size_t>(row.pressed)]);
    EXPECT_EQ(comms_->sentLists().back(), row.sent);
  }
}

TEST_F(TrustedNetworksScreenTest, WhileARequestRunsEveryActionIsDisabled) {
  QWidget* page = open();
  reportGateway("Home", kMac, "Home (Wi-Fi)");
  report(
      json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}}, {{"name", "Office"}, {"gatewayMacs", {kOtherMac}}}}));
  // From here a send stays unfinished, and the screen busy with it, until finishAll().
  comms_->hold = true;
  click(named(page, "Delete Office"));
  ASSERT_EQ(comms_->pending.size(), 1u);
  EXPECT_TRUE(screen()->busy());
  for (const QString name : {"Remove", "Delete Home", "Delete Office"}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_NE(named(page, name), nullptr);
    EXPECT_FALSE(named(page, name)->isEnabled());
  }
  // A click on a disabled button must send nothing, so the count stays at the one held request.
  click(named(page, "Delete Home"));
  click(named(page, "Remove"));
  EXPECT_EQ(comms_->sentLists().size(), 1u);

  // A report while busy redraws the list and keeps the actions disabled.
  report(json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}}}));
  EXPECT_EQ(listCards(page), (std::vector<CardView>{{"Home", kMac}}));
  EXPECT_FALSE(named(page, "Delete Home")->isEnabled());
  // The current address is now kOtherMac, which the list just reported no longer holds, so the
  // card turns from Remove to Trust. A button that first appears during a request must be disabled
  // like the others.
  reportGateway("Cafe", kOtherMac, "Cafe (Wi-Fi)");
  ASSERT_NE(named(page, "Trust"), nullptr);
  EXPECT_FALSE(named(page, "Trust")->isEnabled());

  // Ends the held request with success. The buttons enabled again are those of the reports that
  // came in meanwhile, not those present at the click.
  comms_->finishAll();
  testing::pumpEvents();
  EXPECT_FALSE(screen()->busy());
  EXPECT_TRUE(named(page, "Trust")->isEnabled());
  EXPECT_TRUE(named(page, "Delete Home")->isEnabled());
}

TEST_F(TrustedNetworksScreenTest, ARefusedOrUnconfirmedChangeLeavesTheListAndFreesTheScreen) {
  struct Row {
    const char* name;
    std::optional<std::string> refusal;
  };
  // The first outcome makes the send throw; the second lets it succeed with no report following.
  // Both must leave the same picture: the old list, and a screen that can be used again.
  const std::vector<Row> rows = {{"refused", "Pipe closed while writing"}, {"never confirmed", std::nullopt}};
  QWidget* page = open();
  reportGateway("Home", kMac, "Home (Wi-Fi)");
  report(
      json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}}, {{"name", "Office"}, {"gatewayMacs", {kOtherMac}}}}));
  comms_->hold = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Recorded lists add up over the rows, so the check is for one more than before.
    const std::size_t sent = comms_->sentLists().size();
    click(named(page, "Remove"));
    ASSERT_EQ(comms_->sentLists().size(), sent + 1);
    EXPECT_TRUE(screen()->busy());
    comms_->finishAll(row.refusal);
    testing::pumpEvents();
    EXPECT_FALSE(screen()->busy());
    EXPECT_EQ(listCards(page), (std::vector<CardView>{{"Home", kMac}, {"Office", kOtherMac}}));
    ASSERT_NE(named(page, "Remove"), nullptr);
    EXPECT_TRUE(named(page, "Remove")->isEnabled());
    EXPECT_TRUE(named(page, "Delete Office")->isEnabled());
  }
  // The failure leaves the click as an uncaught error and ends up in the log. One check after the
  // loop is enough, as only the first row fails.
  EXPECT_TRUE(log_.contains("ERROR: Uncaught error: PlatformException(SendCommandError, Pipe closed while writing)"));
}

TEST_F(TrustedNetworksScreenTest, ARequestStillRunningWhenTheScreenIsGoneEndsQuietly) {
  QWidget* page = open();
  reportGateway("", kMac, "Wired");
  comms_->hold = true;
  click(named(page, "Trust"));
  ASSERT_EQ(comms_->pending.size(), 1u);
  // Turns null when the widget is destroyed, which proves that the request outlives its screen.
  QPointer<QWidget> gone(page);
  click(named(page, "Back"));
  // A widget given to deleteLater() goes only when its DeferredDelete event is delivered, and
  // ordinary event processing outside a running event loop can leave that event waiting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(gone.isNull());
  // The send fails after its screen is destroyed: what runs after the wait must not touch the
  // widget, and the error must still reach the log.
  comms_->finishAll("Pipe closed while writing");
  testing::pumpEvents();
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
  EXPECT_TRUE(log_.contains("ERROR: Uncaught error: PlatformException(SendCommandError, Pipe closed while writing)"));
}

TEST_F(TrustedNetworksScreenTest, TheActionsWorkFromTheKeyboard) {
  QWidget* page = open();
  reportGateway("", kMac, "Wired");
  report(json::array({{{"name", "Office"}, {"gatewayMacs", {kOtherMac}}}}));
  struct Row {
    const char* control;
    Qt::Key key;
    json sent;
  };
  // No report comes between the rows, so the list on screen stays [Office]. Trust therefore sends
  // Office and Wired, while the delete after it sends an empty list and not one that still holds
  // Wired.
  const std::vector<Row> rows = {
      {"Trust", Qt::Key_Return,
       json::array({{{"name", "Office"}, {"gatewayMacs", {kOtherMac}}}, {{"name", "Wired"}, {"gatewayMacs", {kMac}}}})},
      {"Delete Office", Qt::Key_Space, json::array()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    const std::size_t sent = comms_->sentLists().size();
    QWidget* control = named(page, row.control);
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, row.key);
    // Waits for one list more than before the key press, so an earlier row's send cannot satisfy
    // it.
    ASSERT_TRUE(test_support::pumpUntil([&] { return comms_->sentLists().size() > sent; }));
    EXPECT_EQ(comms_->sentLists().back(), row.sent);
  }
}

TEST_F(TrustedNetworksScreenTest, NothingIsCutOffAtTheWindowsWidths) {
  const std::string longLabel = std::string("Wired Network using MAC ") + kMac;
  for (const int width : {600, 350}) {
    for (const bool trustedNow : {true, false}) {
      SCOPED_TRACE(std::to_string(width) + (trustedNow ? " trusted" : " not trusted"));
      // Reported before open(), so the page is built from what the notifiers already hold and not
      // changed afterwards.
      reportGateway("", trustedNow ? kMac : "52:54:00:00:00:01", longLabel);
      // A name of 200 letters without a space gives line breaking between words nothing to work
      // with, and three addresses make the subtitle long as well.
      report(json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}},
                          {{"name", std::string(200, 'W')}, {"gatewayMacs", {kOtherMac, kMac, kOtherMac}}}}));
      QWidget* page = open({width, 440});
      testing::expectNothingClipped(page);
      EXPECT_NE(named(page, trustedNow ? "Remove" : "Trust"), nullptr);
    }
  }
}

// The real path to a stand-in service: the client's pipe connection, the
// host's pipe channels and pipe client, and a socket server of the test's own.
class TrustedNetworksOverThePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    // The server has to listen before init() below makes the client connect.
    ASSERT_TRUE(server_.start());
    dispatcher_ = std::make_shared<host::UiThreadDispatcher>(&target_);
    // The window gets a plain pointer back to the dispatcher that was built on it, so both must
    // live until the dispatcher is shut down.
    target_.dispatcher = dispatcher_.get();
    pipe_ = std::shared_ptr<host::NamedPipeClient>(host::makeNamedPipeClient(server_.path()));
    // Commands leave through this channel and reports come in through status_; both use the one
    // pipe_.
    commands_ = std::make_unique<host::CommandPipeChannel>(messenger_.hostSide(), pipe_);
    status_.setStreamHandler(std::make_shared<host::StatusPipeStreamHandler>(pipe_, dispatcher_));

    service_ = VpnService::forPlatform(TargetPlatformEx::windows, messenger_.clientSide());
    test_support::wait(service_->init());
    ASSERT_TRUE(server_.accept());
    // Takes the request that init() sends off the server, so the next receive() in a test gives
    // that test's own command.
    ASSERT_NE(server_.receive().value_or("").find("vpn.requestCurrentState"), std::string::npos);
    trusted_ = std::make_unique<TrustedNetworksNotifier>(service_);
    gateway_ = std::make_unique<PrimaryGatewayNotifier>(service_);
    // The screen is shown on its own: its back arrow has nowhere to go.
    navigator_ = std::make_unique<Navigator>(RouteTable{}, "/connect");
  }

  // Goes from the screen down to the pipe, so whatever uses an object is released before it. The
  // status handler holds both the pipe and the dispatcher and is therefore taken off before either
  // is stopped.
  void TearDown() override {
    screen_.reset();
    navigator_.reset();
    gateway_.reset();
    trusted_.reset();
    service_.reset();
    status_.setStreamHandler(nullptr);
    commands_.reset();
    pipe_->disconnect();
    dispatcher_->shutdown();
  }

  // A failed ASSERT in here ends this helper but not the test that called it.
  void serviceReports(const std::string& type, const json& data) {
    ASSERT_TRUE(server_.send(json{{"updateType", type}, {"data", data.dump()}}.dump()));
  }

  testing::LogCapture log_;
  host::testing::TestPipeServer server_;
  host::testing::DispatchWindow target_;
  common::module_messages::Messenger messenger_;
  std::shared_ptr<host::UiThreadDispatcher> dispatcher_;
  std::shared_ptr<host::NamedPipeClient> pipe_;
  std::unique_ptr<host::CommandPipeChannel> commands_;
  // Initialised from messenger_, which therefore has to be declared above it.
  common::module_messages::EventChannel status_{messenger_.hostSide(), host::kStatusPipeChannel};
  std::shared_ptr<VpnService> service_;
  std::unique_ptr<TrustedNetworksNotifier> trusted_;
  std::unique_ptr<PrimaryGatewayNotifier> gateway_;
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<TrustedNetworksScreen> screen_;
};

TEST_F(TrustedNetworksOverThePipeTest, TheServiceSeesTheRequestAndOnlyItsAnswerChangesTheList) {
  serviceReports("primaryGateway", {{"ssid", ""}, {"mac", kMac}, {"label", "Wired"}});
  // The report crosses a socket and the event loop, so its arrival is awaited; the screen built
  // next then shows the Trust button from the start.
  ASSERT_TRUE(test_support::pumpUntil([&] { return !gateway_->state().mac.empty(); }));
  screen_ = std::make_unique<TrustedNetworksScreen>(*navigator_, *trusted_, *gateway_);
  screen_->show();
  click(named(screen_.get(), "Trust"));

  const auto request = server_.receive();
  ASSERT_TRUE(request.has_value());
  // Compares the whole message, so a field beyond the action and the list would fail the test.
  EXPECT_EQ(json::parse(*request), json::parse(R"({"action":"trustedNetworks.set","trustedNetworks":)"
                                               R"([{"name":"Wired","gatewayMacs":[")" +
                                               std::string(kMac) + R"("]}]})"));
  // No answer yet: the screen is usable again and shows the old list.
  EXPECT_FALSE(screen_->busy());
  EXPECT_TRUE(listCards(screen_.get()).empty());
  EXPECT_NE(named(screen_.get(), "Trust"), nullptr);

  serviceReports("trustedNetworks", json::parse(*request)["trustedNetworks"]);
  ASSERT_TRUE(test_support::pumpUntil([&] { return !listCards(screen_.get()).empty(); }));
  EXPECT_EQ(listCards(screen_.get()), (std::vector<CardView>{{"Wired", kMac}}));
  EXPECT_NE(named(screen_.get(), "Remove"), nullptr);
}

TEST_F(TrustedNetworksOverThePipeTest, AServiceThatStopsReadingHoldsTheScreenOnlyForTheWriteTimeout) {
  serviceReports("primaryGateway", {{"ssid", "Cafe"}, {"mac", kMac}, {"label", "Cafe"}});
  ASSERT_TRUE(test_support::pumpUntil([&] { return !gateway_->state().mac.empty(); }));
  screen_ = std::make_unique<TrustedNetworksScreen>(*navigator_, *trusted_, *gateway_);
  screen_->show();
  // The service reads nothing more: fill the connection until a write gives up.
  const std::string filler(32 * 1024, 'x');
  bool full = false;
  // Ends at the first write that gives up. At most 1000 writes of 32 KiB, 32,768,000 bytes, are
  // tried; a connection that took them all would stop the test at the check below.
  for (int i = 0; i < 1000 && !full; ++i) full = !pipe_->write(filler);
  ASSERT_TRUE(full);

  click(named(screen_.get(), "Trust"));
  // The limit has to be longer than the pipe's own write timeout, since the screen stays busy
  // until that has run out.
  ASSERT_TRUE(test_support::pumpUntil([&] { return !screen_->busy(); }, 10000));
  EXPECT_TRUE(named(screen_.get(), "Trust")->isEnabled());
  EXPECT_TRUE(listCards(screen_.get()).empty());
  EXPECT_TRUE(log_.contains("Uncaught error: PlatformException(SendCommandError, WriteFile timed out)"));
}

TEST_F(TrustedNetworksOverThePipeTest, AServiceThatIsGoneFailsTheRequestAtOnce) {
  serviceReports("trustedNetworks", json::array({{{"name", "Home"}, {"gatewayMacs", {kMac}}}}));
  // The list must have arrived before the connection is closed, because nothing can be reported
  // afterwards.
  ASSERT_TRUE(test_support::pumpUntil([&] { return !trusted_->state().empty(); }));
  screen_ = std::make_unique<TrustedNetworksScreen>(*navigator_, *trusted_, *gateway_);
  screen_->show();
  // With the connection closed and the server stopped, there is neither a reader nor anything to
  // connect to again.
  server_.closeConnection();
  server_.stop();

  click(named(screen_.get(), "Delete Home"));
  ASSERT_TRUE(test_support::pumpUntil([&] { return !screen_->busy(); }));
  EXPECT_EQ(listCards(screen_.get()), (std::vector<CardView>{{"Home", kMac}}));
  EXPECT_TRUE(named(screen_.get(), "Delete Home")->isEnabled());
  // Checks just the start of the message, leaving the code and text of the failure open.
  EXPECT_TRUE(log_.contains("Uncaught error: PlatformException("));
}

}  // namespace
}  // namespace app
