#include "client/screens/config_viewer_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include "client/navigation/navigator.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/nebula_config/nebula_config_generator.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/screen_title_bar.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::findByName;

// The body lines of these three blocks are what the redaction test searches for in the shown text.
constexpr char kCa[] = "-----BEGIN NEBULA CERTIFICATE-----\nQ0E=\n-----END NEBULA CERTIFICATE-----\n";
constexpr char kCert[] = "-----BEGIN NEBULA CERTIFICATE-----\nQ0VSVA==\n-----END NEBULA CERTIFICATE-----\n";
constexpr char kKey[] = "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nS0VZ\n-----END NEBULA X25519 PRIVATE KEY-----\n";

NebulaNetworkPtr labNetwork(const char* name) {
  auto network = std::make_shared<NebulaNetwork>("korvane", name);
  network->config = nlohmann::ordered_json::parse(R"j({
    "pki": {"ca_expanded": {"details": {"name": "Lab CA"}}, "cert_expanded": {"details": {"name": "node_1"}}},
    "static_host_map": {"10.1.0.1": ["203.0.113.10:4242"]},
    "lighthouse": {"am_lighthouse": false, "hosts": ["10.1.0.1"]},
    "listen": {"port": 4243},
    "tun": {"dev": "halcyra0"}
  })j");
  network->config["pki"]["ca"] = kCa;
  network->config["pki"]["cert"] = kCert;
  network->config["pki"]["key"] = kKey;
  // A second copy of the key outside "pki"; the search for the key's body covers the whole text
  // and so would find either copy.
  network->config["key"] = kKey;
  network->exitNodes = {ExitNode{"203.0.113.20", "10.1.0.2", "eu", "1", "exit-1"}};
  return network;
}

class ConfigViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/connect", [](Navigator&, const auto&) { return new QLabel("connect screen"); }},
                   {"/config-viewer", [this](Navigator& navigator, const auto&) {
                      return new ConfigViewerScreen(navigator, connection_);
                    }}},
        "/connect");
    navigator_->resize(600, 440);
    navigator_->show();
  }

  // Pushes the page and returns the one now on top. The navigator owns it, so the reference is
  // good only until the page is removed.
  ConfigViewerScreen& open() {
    EXPECT_TRUE(navigator_->push("/config-viewer"));
    return *dynamic_cast<ConfigViewerScreen*>(navigator_->currentWidget());
  }

  StateHolder<ConnectionInfo> connection_{ConnectionInfo{}};
  // Declared last and so destroyed first: the pages, with their subscriptions and references, go
  // before the context and the connection state they use.
  std::unique_ptr<Navigator> navigator_;
};

TEST_F(ConfigViewerTest, ShowsTheRedactedConfigurationOfTheCurrentChoiceAndFollowsItsChanges) {
  NebulaNetworkPtr network = labNetwork("lab");
  connection_.setState(ConnectionInfo{network, std::nullopt});
  ConfigViewerScreen& screen = open();
  auto* bar = screen.findChild<ScreenTitleBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Nebula Config");

  const std::string shown = screen.text().toStdString();
  EXPECT_EQ(shown, NebulaConfigGenerator::generateYamlConfig(*network, std::nullopt, {.redactCerts = true}));
  // Checks that the field is still there with a placeholder, so a generator that simply left the
  // key out would fail too.
  EXPECT_NE(shown.find("\"key\": |\n    <redacted>"), std::string::npos) << shown;
  for (const char* secret : {"Q0E=", "Q0VSVA==", "S0VZ"}) EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  // Without an exit node there is nothing to route through; the section is expected only after the
  // choice below.
  EXPECT_EQ(shown.find("unsafe_routes"), std::string::npos);

  // The page stays open here, so the new text can only come from its subscription.
  connection_.setState(ConnectionInfo{network, network->exitNodes.front()});
  EXPECT_EQ(screen.text().toStdString(),
            NebulaConfigGenerator::generateYamlConfig(*network, network->exitNodes.front(), {.redactCerts = true}));
  EXPECT_TRUE(screen.text().contains("\"via\": \"10.1.0.2\""));
}

TEST_F(ConfigViewerTest, TheTextIsMonospacedSelectableAndScrollsWithAnAlwaysVisibleBar) {
  connection_.setState(ConnectionInfo{labNetwork("lab"), std::nullopt});
  ConfigViewerScreen& screen = open();
  auto* view = findByName<QPlainTextEdit>(&screen, kNebulaConfigTextName);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
  // QFontInfo tells about the font really in use, while QFont would only repeat the one asked for.
  EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  QTest::mouseClick(findByName<QAbstractButton>(&screen, "Back"), Qt::LeftButton);
  // The route list shrinks at once, even though the removed page is deleted later by the event
  // loop.
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
}

TEST_F(ConfigViewerTest, AConfigurationThatCannotBeMadeSaysWhy) {
  // Has no configuration at all, so the generator throws and the page shows the exception's text.
  auto network = std::make_shared<NebulaNetwork>("korvane", "bare");
  connection_.setState(ConnectionInfo{network, std::nullopt});
  ConfigViewerScreen& screen = open();
  EXPECT_EQ(screen.text(), "network configuration has no \"pki\" map") << screen.text().toStdString();
  // A default ConnectionInfo has no network, which takes the page from the error to the plain
  // note.
  connection_.setState(ConnectionInfo{});
  EXPECT_EQ(screen.text(), "No network is chosen.");
}

}  // namespace
}  // namespace app
