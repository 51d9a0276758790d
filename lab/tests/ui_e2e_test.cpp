// The real tessaro_ui, used as a person uses it, inside the lab: on a
// virtual display in hx-client, with the real wardend, Nebula and lab
// servers, driven only through what its screens tell a screen reader.
// Accept the data policy, sign in, connect through the lab's exit node,
// meet the warning of a card tapped while connected, disconnect, and see the
// lost-connection screen when the service stops; run diagnostics, read the
// Nebula configuration and sign out from the settings; live in the tray of a
// tray host. Each step's screenshot is kept in the build folder, one folder
// per test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lab/tests/lab_world.h"
#include "lab/ui_driver/accessible.h"
#include "lab/ui_driver/tessaro_window.h"
#include "lab/ui_driver/ui_session.h"
#include "lab/ui_driver/x11_desktop.h"

namespace {

using namespace lab;
using namespace lab::ui;

constexpr auto kStep = std::chrono::seconds(60);

// The tunnel device's IPv4 address in hx-client, without its prefix.
std::string tunnelAddress() {
  const std::string shown = inClient("ip -4 -o addr show dev halcyra0 2>/dev/null");
  std::smatch match;
  if (!std::regex_search(shown, match, std::regex(R"(inet (\d+\.\d+\.\d+\.\d+)/)"))) return "";
  return match[1];
}

// The private half of the key pair that the diagnostics tool of this world
// encrypts to: its public half is the override key in the world's data folder.
std::string makeDiagnosticsKey(const std::string& scratch) {
  const std::string keys = scratch + "/diag-keys";
  const std::string config = scratch + "/ProgramData/Korvane/Vantri/config";
  std::filesystem::create_directories(keys);
  std::filesystem::create_directories(config);
  const std::string keygen = std::string(HX_BIN_DIR) + "/vantri-diagnostics-decrypt keygen --private " + keys +
                             "/private.pem --public " + config + "/diag_encrypt.pem >/dev/null";
  if (std::system(keygen.c_str()) != 0) return "";
  return keys + "/private.pem";
}

// The diagnostics tool's pings and probes go to lab hosts only.
std::string writeDiagnosticsSettings(const LabWorld& world) {
  const std::string path = world.scratch() + "/diagnostics-settings.json";
  std::ofstream(path) << R"({"pingTargetA": ")" << kLighthousePublic << R"(", "pingTargetB": "198.51.100.80",)"
                      << R"( "lookupName": "lab-exit", "webHost": "198.51.100.80", "webPort": "80",)"
                      << R"( "connectTestHost": "198.51.100.80", "connectTestPort": "80", "resolvConfFiles": [")"
                      << world.resolvConf() << R"("]})";
  return path;
}

struct DesktopOptions {
  // trayer on the display before the program starts.
  bool tray = false;
  bool betaFeatures = false;
};

class UiLabTest : public ::testing::Test {
 protected:
  void SetUp() override { bringUp({}); }

  void bringUp(const DesktopOptions& options) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: builds the lab's network namespaces";
    ASSERT_EQ(world_.up(), "");
    ASSERT_EQ(world_.startWardend(), "");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    screenshots_ = std::string(HX_SCREENSHOT_DIR) + "/" + test->name();
    std::filesystem::remove_all(screenshots_);
    std::filesystem::create_directories(world_.scratch() + "/tmp");
    session_ = std::make_unique<UiSession>(
        SessionSettings{HX_BIN_DIR, world_.labDir(), world_.pipePath(), world_.scratch() + "/ui"});
    auto desktop = session_->startDesktop();
    ASSERT_TRUE(desktop) << desktop.error().message();
    auto driver = Driver::connect();
    ASSERT_TRUE(driver) << driver.error().message();
    driver_ = std::move(*driver);
    if (options.tray) {
      auto x11 = X11Desktop::connect(session_->display());
      ASSERT_TRUE(x11) << x11.error().message();
      x11_ = std::move(*x11);
      auto tray = session_->startTray();
      ASSERT_TRUE(tray) << tray.error().message();
      ASSERT_TRUE(driver_->waitUntil([&] { return x11_->trayHosted(); }, within(kStep))) << "trayer took no tray";
    }
    std::vector<std::pair<std::string, std::string>> environment = {
        {"PROGRAMDATA", world_.scratch() + "/ProgramData"},
        {"VANTRI_DIAGNOSTICS_SETTINGS", writeDiagnosticsSettings(world_)},
        {"TMPDIR", world_.scratch() + "/tmp"}};
    if (options.betaFeatures) environment.emplace_back("VANTRI_BETA_FEATURES", "1");
    auto started = session_->startProgram(environment);
    ASSERT_TRUE(started) << started.error().message();
    window_ = std::make_unique<TessaroWindow>(*driver_, *session_, screenshots_);
    auto attached = window_->attach(within(kStep));
    ASSERT_TRUE(attached) << attached.error().message() << "\n" << readFile(session_->programLog());
  }

  void TearDown() override {
    window_.reset();
    x11_.reset();
    session_.reset();
    driver_.reset();
    world_.down();
  }

  Element find(Role role, const std::string& name) {
    auto found = window_->find(role, name, within(kStep));
    EXPECT_TRUE(found) << found.error().message() << "\n" << readFile(session_->programLog());
    return found ? *found : Element();
  }

  void shot(const std::string& step, const std::vector<Rect>& alsoShow = {}) {
    auto saved = window_->screenshot(step, alsoShow);
    EXPECT_TRUE(saved) << saved.error().message();
  }

  // Opens `menu` of the menu bar and chooses `entry` in it.
  void choose(const std::string& menu, const std::string& entry) {
    Element opener = find(Role::any, menu);
    ASSERT_TRUE(opener);
    auto opened = opener.press();
    ASSERT_TRUE(opened) << opened.error().message();
    Element item = find(Role::any, entry);
    ASSERT_TRUE(item);
    auto pressed = item.press();
    ASSERT_TRUE(pressed) << pressed.error().message();
  }

  std::string screenshots_;
  std::unique_ptr<X11Desktop> x11_;
  LabWorld world_{HX_BIN_DIR, HX_LAB_SCRIPT};
  std::unique_ptr<UiSession> session_;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<TessaroWindow> window_;
};

TEST_F(UiLabTest, APersonAcceptsSignsInConnectsDisconnectsAndSeesTheServiceGo) {
  // The data policy: accepting needs the disclosure read to its end.
  Element bar = find(Role::scrollBar, kScrollDisclosure);
  Element accept = find(Role::pushButton, kAcceptButton);
  ASSERT_TRUE(bar && accept);
  shot("policy");
  EXPECT_FALSE(accept.enabled()) << "\"Accept & Continue\" is enabled before the scroll";
  auto end = bar.maximumValue();
  ASSERT_TRUE(end) << end.error().message();
  ASSERT_TRUE(bar.setValue(*end));
  EXPECT_TRUE(driver_->waitUntil([&] { return accept.enabled(); }, within(kStep)))
      << "\"Accept & Continue\" stayed disabled after the scroll to the end";
  shot("policy-scrolled");
  ASSERT_TRUE(accept.press());

  // Start-up may warn that this machine is small; a person goes on anyway.
  auto started = window_->passStartUp(within(kStep));
  ASSERT_TRUE(started) << started.error().message() << "\n"
                       << driver_->outline(window_->application()) << readFile(session_->programLog());

  // Sign-in through the lab browser leads to the connect screen, which names
  // the lab network and its exit node.
  Element signIn = find(Role::pushButton, kSignInButton);
  ASSERT_TRUE(signIn);
  shot("sign-in");
  ASSERT_TRUE(signIn.press());
  Element power = find(Role::pushButton, kConnectButton);
  ASSERT_TRUE(power);
  Element badge = find(Role::any, kNotConnected);
  Element network = find(Role::any, kNetworkCard);
  Element gateway = find(Role::any, kGatewayCard);
  ASSERT_TRUE(badge && network && gateway);
  shot("connect-screen");
  struct CardRow {
    std::string name;
    Element card;
    std::vector<std::string> shows;
  };
  const CardRow cards[] = {
      {"network card", network, {"hx_lab", "halcyra"}},
      {"gateway card", gateway, {"lab-exit", kExitPublic}},
  };
  for (const CardRow& row : cards) {
    SCOPED_TRACE(row.name);
    for (const std::string& text : row.shows) {
      EXPECT_NE(row.card.description().find(text), std::string::npos) << row.card.description();
    }
  }

  // Connect: the badge reads "Connected", the address is the one the lab's
  // certificate gave the tunnel, the timer runs and traffic leaves through
  // the exit node.
  ASSERT_TRUE(power.press());
  ASSERT_TRUE(window_->waitForName(kConnected, within(kStep)))
      << driver_->outline(window_->application()) << readFile(world_.wardendLog());
  find(Role::pushButton, kDisconnectButton);
  const std::string address = tunnelAddress();
  ASSERT_TRUE(address.starts_with("10.42.1.")) << address;
  EXPECT_TRUE(find(Role::label, address)) << "the screen does not show the tunnel's address " << address;
  const std::regex clock(R"(\d\d:\d\d:\d\d)");
  auto timer = window_->find([&](const Element& e) { return std::regex_match(e.name(), clock); }, "the timer",
                             within(kStep));
  ASSERT_TRUE(timer) << timer.error().message();
  const std::string firstReading = timer->name();
  EXPECT_TRUE(driver_->waitUntil([&] { return timer->name() != firstReading; }, within(kStep)))
      << "the timer stays at " << firstReading;
  shot("connected");
  EXPECT_EQ(webHostSees(), kExitPublic);

  // While connected, a card only warns; its box is the host's message box.
  const struct {
    std::string name;
    Element card;
    std::string title;
  } taps[] = {{"network card", network, "Change Network"}, {"gateway card", gateway, "Change Gateway"}};
  for (const auto& row : taps) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.card.press());
    EXPECT_TRUE(find(Role::any, row.title)) << driver_->outline(window_->application());
    Element ok = find(Role::pushButton, kOkButton);
    ASSERT_TRUE(ok);
    shot("warning " + row.title);
    ASSERT_TRUE(ok.press());
    EXPECT_TRUE(driver_->waitUntil(
        [&] { return !driver_->lookup(window_->application(), named(Role::any, row.title)); }, within(kStep)))
        << "the box stays after \"OK\"";
  }
  EXPECT_NE(world_.nebulaInClient(), "") << "a tapped card dropped the tunnel";

  // Disconnect.
  Element disconnect = find(Role::pushButton, kDisconnectButton);
  ASSERT_TRUE(disconnect);
  ASSERT_TRUE(disconnect.press());
  EXPECT_TRUE(window_->waitForName(kNotConnected, within(kStep))) << driver_->outline(window_->application());
  EXPECT_TRUE(find(Role::pushButton, kConnectButton));
  shot("disconnected");
  EXPECT_EQ(world_.nebulaInClient(), "");

  // The service stops: the window says so, and its one button ends the program.
  world_.stopWardend();
  Element lost = find(Role::any, kConnectionLost);
  Element close = find(Role::pushButton, kCloseApplication);
  ASSERT_TRUE(lost && close);
  shot("connection-lost");
  ASSERT_TRUE(close.press());
  EXPECT_TRUE(session_->waitForExit(within(kStep)).has_value()) << "tessaro_ui still runs after \"Close Application\"";

  // Nothing secret reached the client's output: no token (a JWT begins
  // "eyJ"), no authorization code, no private key.
  const std::string output = readFile(session_->programLog());
  ASSERT_FALSE(output.empty());
  for (const char* secret : {"eyJ", "code=", "PRIVATE KEY"}) {
    EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in the client's output";
  }
}

// The menu bar above the sign-in screen: "About" under "Help" shows the
// product's box, and "Quit" under "File" ends the program cleanly.
TEST_F(UiLabTest, MenuBarShowsTheAboutBoxAndQuitEndsTheProgram) {
  ASSERT_TRUE(window_->acceptPolicy(within(kStep)));
  auto started = window_->passStartUp(within(kStep));
  ASSERT_TRUE(started) << started.error().message() << "\n"
                       << driver_->outline(window_->application()) << readFile(session_->programLog());
  for (const char* menu : {"File", "View", "Help"}) EXPECT_TRUE(find(Role::any, menu)) << menu;
  shot("menu-bar");

  Element help = find(Role::any, "Help");
  ASSERT_TRUE(help);
  auto opened = help.press();
  ASSERT_TRUE(opened) << opened.error().message();
  Element about = find(Role::any, "About");
  ASSERT_TRUE(about);
  auto pressed = about.press();
  ASSERT_TRUE(pressed) << pressed.error().message();
  auto box = window_->find([](const Element& e) { return e.name().starts_with("Korvane Tessaro v"); }, "the about text",
                           within(kStep));
  ASSERT_TRUE(box) << box.error().message() << "\n" << driver_->outline(window_->application());
  EXPECT_NE(box->name().find("For support, please contact your IT department."), std::string::npos) << box->name();
  shot("about");
  Element ok = find(Role::pushButton, kOkButton);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok.press());

  Element file = find(Role::any, "File");
  ASSERT_TRUE(file);
  opened = file.press();
  ASSERT_TRUE(opened) << opened.error().message();
  Element quit = find(Role::any, "Quit");
  ASSERT_TRUE(quit);
  pressed = quit.press();
  ASSERT_TRUE(pressed) << pressed.error().message();
  const auto code = session_->waitForExit(within(kStep));
  ASSERT_TRUE(code.has_value()) << "tessaro_ui still runs after \"Quit\"";
  EXPECT_EQ(*code, 0);
}

// A signed-in person's secondary screens: diagnostics from "Help" builds a
// bundle that support can read, "View" shows the Nebula configuration with
// its secrets blanked, and the settings show the lab user and sign out.
TEST_F(UiLabTest, DiagnosticsConfigurationAndSettingsOfASignedInPerson) {
  ASSERT_TRUE(window_->acceptPolicy(within(kStep)));
  auto signedIn = window_->signIn(within(kStep));
  ASSERT_TRUE(signedIn) << signedIn.error().message() << "\n" << driver_->outline(window_->application());

  const std::string key = makeDiagnosticsKey(world_.scratch());
  ASSERT_NE(key, "") << "vantri-diagnostics-decrypt keygen failed";
  choose("Help", "Run diagnostics...");
  Element console = find(Role::any, "Diagnostics output");
  ASSERT_TRUE(console);
  EXPECT_TRUE(driver_->waitUntil(
      [&] {
        auto text = console.text();
        return text && text->find("collect") != std::string::npos;
      },
      within(kStep)))
      << "no progress line reached the console";
  // The tool's collectors have a time limit of their own; a run ends well inside it.
  auto created = window_->find(Role::any, "Diagnostics bundle created", within(std::chrono::minutes(3)));
  ASSERT_TRUE(created) << created.error().message() << "\n" << driver_->outline(window_->application());
  auto path = window_->find([](const Element& e) { return e.name().ends_with(".vtdiag"); }, "the bundle path",
                            within(kStep));
  ASSERT_TRUE(path) << path.error().message();
  const std::string bundle = path->name();
  EXPECT_TRUE(bundle.starts_with(world_.scratch() + "/tmp/Vantri/")) << bundle;
  ASSERT_TRUE(std::filesystem::exists(bundle)) << bundle;
  shot("diagnostics");
  const std::string zip = world_.scratch() + "/bundle.zip";
  const std::string decrypt = std::string(HX_BIN_DIR) + "/vantri-diagnostics-decrypt decrypt --key " +
                              key + " " + bundle + " --output " + zip + " >/dev/null";
  ASSERT_EQ(std::system(decrypt.c_str()), 0) << "the bundle does not decrypt with the world's key";
  EXPECT_EQ(readFile(zip).substr(0, 2), "PK") << "the decrypted bundle is not a zip";
  Element close = find(Role::pushButton, "Close");
  ASSERT_TRUE(close);
  ASSERT_TRUE(close.press());
  ASSERT_TRUE(find(Role::pushButton, kConnectButton));

  choose("View", "Show nebula config");
  Element config = find(Role::any, "Nebula configuration");
  ASSERT_TRUE(config);
  auto yaml = config.text();
  ASSERT_TRUE(yaml) << yaml.error().message();
  EXPECT_NE(yaml->find(kLighthousePublic), std::string::npos) << *yaml;
  EXPECT_NE(yaml->find("<redacted>"), std::string::npos) << *yaml;
  for (const char* secret : {"BEGIN NEBULA", "PRIVATE KEY"}) {
    EXPECT_EQ(yaml->find(secret), std::string::npos) << secret << " shown:\n" << *yaml;
  }
  shot("nebula-config");
  Element back = find(Role::any, "Back");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back.press());

  choose("View", "Settings");
  Element profile = find(Role::any, "Lab User");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile.description(), "hx-user@lab.example");
  Element signOut = find(Role::pushButton, "Sign Out");
  ASSERT_TRUE(signOut);
  EXPECT_TRUE(signOut.enabled());
  shot("settings");
  ASSERT_TRUE(signOut.press());
  EXPECT_TRUE(find(Role::pushButton, kSignInButton)) << driver_->outline(window_->application());
  shot("signed-out");
}

class TrayLabTest : public UiLabTest {
 protected:
  void SetUp() override { bringUp({.tray = true, .betaFeatures = true}); }

  // Right-clicks the program's icon in the tray and returns the menu shown.
  // A menu that pops up while the window is still changing screens can close
  // again at once; a person clicks again, and so does this, three times at most.
  Element openTrayMenu() {
    common::Result<Point> icon = common::fail("not looked for");
    driver_->waitUntil(
        [&] {
          icon = x11_->trayIconCentre(kApplicationName);
          return icon.has_value();
        },
        within(kStep));
    EXPECT_TRUE(icon) << icon.error().message() << "\n" << x11_->outline();
    if (!icon) return Element();
    common::Result<Element> menu = common::fail("not clicked");
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
      auto clicked = x11_->click(*icon, 3);
      EXPECT_TRUE(clicked) << clicked.error().message();
      menu = driver_->shownMenu("Tray menu", within(std::chrono::seconds(5)));
    }
    EXPECT_TRUE(menu) << menu.error().message() << "\n" << x11_->outline() << readFile(session_->programLog());
    return menu ? *menu : Element();
  }

  // The tray host's strip at the top left of the screen and the menu.
  static std::vector<Rect> trayAndMenu(const Element& menu) {
    std::vector<Rect> areas = {Rect{0, 0, 32, 32}};
    if (auto extents = menu.extents()) areas.push_back(*extents);
    return areas;
  }

  // The names of the menu's entries, top to bottom (separators are unnamed).
  static std::vector<std::string> entries(const Element& menu) {
    std::vector<std::string> names;
    for (const Element& child : menu.children()) {
      if (!child.name().empty()) names.push_back(child.name());
    }
    return names;
  }

  void chooseInTray(const std::string& entry) {
    Element menu = openTrayMenu();
    ASSERT_TRUE(menu);
    auto item = driver_->find(menu, named(Role::any, entry), entry + " in the tray menu", within(kStep));
    ASSERT_TRUE(item) << item.error().message() << "\n" << driver_->outline(menu);
    auto pressed = item->press();
    ASSERT_TRUE(pressed) << pressed.error().message();
    EXPECT_TRUE(driver_->waitUntil([&] { return !menu.showing(); }, within(kStep))) << "the tray menu stays open";
  }
};

// The program as it lives in the tray, with the beta features on: the tray
// menu connects and disconnects, the lab router trusted from its screen
// drops the tunnel and forgetting it brings the tunnel back, a split range
// keeps the web host outside the tunnel, the close button hides to the tray,
// a second start of the program shows the window again, the icon comes back
// to a tray host that replaces the first, and "Quit" ends the program while
// wardend goes on.
TEST_F(TrayLabTest, TrayMenuTrustedNetworksSplitTunnelsCloseAndQuit) {
  ASSERT_TRUE(window_->acceptPolicy(within(kStep)));
  auto signedIn = window_->signIn(within(kStep));
  ASSERT_TRUE(signedIn) << signedIn.error().message() << "\n" << driver_->outline(window_->application());
  LabClient& service = world_.client();

  Element menu = openTrayMenu();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(driver_->waitUntil([&] { return entries(menu).size() >= 2; }, within(kStep)));
  std::vector<std::string> names = entries(menu);
  EXPECT_EQ(names.front(), kNotConnected) << driver_->outline(menu);
  EXPECT_EQ(names.at(1), "Connect") << driver_->outline(menu);
  shot("tray-menu", trayAndMenu(menu));
  // A click beside the menu closes it, as a person's would.
  ASSERT_TRUE(x11_->click({1200, 700}, 1));
  ASSERT_TRUE(driver_->waitUntil([&] { return !menu.showing(); }, within(kStep)));

  chooseInTray("Connect");
  ASSERT_EQ(service.stateUntil("connected"), "connected");
  ASSERT_TRUE(window_->waitForName(kConnected, within(kStep)));
  menu = openTrayMenu();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(driver_->waitUntil([&] { return !entries(menu).empty() && entries(menu).front() == kConnected; },
                                 within(kStep)))
      << driver_->outline(menu);
  EXPECT_TRUE(driver_->lookup(menu, named(Role::any, "Disconnect"))) << driver_->outline(menu);
  shot("tray-menu-connected", trayAndMenu(menu));
  ASSERT_TRUE(x11_->click({1200, 700}, 1));
  ASSERT_TRUE(driver_->waitUntil([&] { return !menu.showing(); }, within(kStep)));

  // Trusting the network the machine is on drops the tunnel; forgetting it
  // brings the tunnel back.
  choose("View", "Trusted Networks...");
  Element trust = find(Role::pushButton, "Trust");
  ASSERT_TRUE(trust);
  ASSERT_TRUE(trust.press());
  EXPECT_EQ(service.stateUntil("trusted network"), "trusted network");
  Element remove = find(Role::pushButton, "Remove");
  ASSERT_TRUE(remove);
  EXPECT_EQ(world_.nebulaInClient(), "") << "Nebula runs on a trusted network";
  shot("trusted-networks");
  ASSERT_TRUE(remove.press());
  EXPECT_EQ(service.stateUntil("connected"), "connected");
  EXPECT_TRUE(find(Role::pushButton, "Trust"));
  EXPECT_NE(world_.nebulaInClient(), "");
  Element back = find(Role::any, "Back");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back.press());

  // A range kept outside the tunnel: a malformed one is refused with the
  // reason, the web host's own is stored and takes effect at the next connect.
  choose("View", "Split Tunnels...");
  Element field = find(Role::textField, "Add CIDR (e.g. 10.0.0.0/24)");
  Element add = find(Role::pushButton, "Add");
  ASSERT_TRUE(field && add);
  auto typed = field.setText("1.2.3.4/24/5");
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_TRUE(add.press());
  EXPECT_TRUE(find(Role::any, "Format must be address/prefix."));
  shot("split-tunnels-refused");
  typed = field.setText("198.51.100.0/24");
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_TRUE(add.press());
  EXPECT_TRUE(find(Role::any, "198.51.100.0/24"));
  shot("split-tunnels");
  back = find(Role::any, "Back");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back.press());
  chooseInTray("Disconnect");
  ASSERT_EQ(service.stateUntil("not connected"), "not connected");
  ASSERT_TRUE(window_->waitForName(kNotConnected, within(kStep)));
  chooseInTray("Connect");
  ASSERT_EQ(service.stateUntil("connected"), "connected");
  EXPECT_EQ(webHostSees(), kClientLan) << "the split range goes through the tunnel";

  // The close button hides the window to the tray; the program lives on.
  auto top = x11_->topLevelWindow(kApplicationName);
  ASSERT_TRUE(top) << top.error().message();
  ASSERT_TRUE(x11_->requestClose(*top));
  EXPECT_TRUE(driver_->waitUntil([&] { return !x11_->topLevelWindow(kApplicationName); }, within(kStep)))
      << "the window stays after its close button";
  EXPECT_FALSE(session_->waitForExit(within(std::chrono::seconds(1))).has_value()) << "closing ended the program";
  menu = openTrayMenu();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(driver_->lookup(menu, named(Role::any, "Show window"))) << driver_->outline(menu);
  ASSERT_TRUE(x11_->click({1200, 700}, 1));
  ASSERT_TRUE(driver_->waitUntil([&] { return !menu.showing(); }, within(kStep)));

  // Starting the program again brings the running one's window back; the
  // second start ends at once.
  auto second = session_->runSecondInstance(within(kStep));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, 0);
  EXPECT_TRUE(driver_->waitUntil([&] { return x11_->topLevelWindow(kApplicationName).has_value(); }, within(kStep)))
      << "a second start left the window hidden";
  shot("shown-by-a-second-start");

  // The tray host goes away and another takes its place: the icon returns.
  session_->stopTray();
  ASSERT_TRUE(driver_->waitUntil([&] { return !x11_->trayHosted(); }, within(kStep)));
  EXPECT_FALSE(session_->waitForExit(within(std::chrono::seconds(1))).has_value()) << "the tray's end ended the program";
  auto tray = session_->startTray();
  ASSERT_TRUE(tray) << tray.error().message();
  ASSERT_TRUE(driver_->waitUntil([&] { return x11_->trayHosted(); }, within(kStep)));

  chooseInTray("Quit");
  const auto code = session_->waitForExit(within(kStep));
  ASSERT_TRUE(code.has_value()) << "tessaro_ui still runs after \"Quit\"";
  EXPECT_EQ(*code, 0);
  const auto state = service.report({"currentState"});
  EXPECT_EQ(state.count("currentState"), 1u) << "wardend does not answer after the client quit";
}

}  // namespace
