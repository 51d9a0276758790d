/*
 * Checks the command list as a plain function of its inputs, and then the provider that rebuilds
 * it. The AppCommandsTest cases build groups from AppCommandInputs, look entries up by label or
 * position, and compare their fields or run their actions against a Navigator. recording()
 * replaces the outside actions with counters, so an action's effect shows as a count or as a
 * change of the route stack. The table tests run their rows under SCOPED_TRACE, which names the
 * failing row.
 */
#include "client/tray/app_commands.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "client/navigation/navigator.h"
#include "client/tray/app_commands_provider.h"
#include "client/widgets/material.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

// Every route opens a label, so the tests can push the commands' routes without building the real
// screens.
RouteTable labelRoutes() {
  RouteTable table;
  for (const char* route : {"/home", "/settings", "/config-viewer", "/split-tunnels", "/trusted-networks",
                            "/diagnostics"}) {
    // route is captured by value; it points to a string literal, so it stays valid after the loop.
    table[route] = [route](Navigator&, const std::optional<QString>&) -> QWidget* { return new QLabel(route); };
  }
  return table;
}

struct Calls {
  int toggles = 0;
  int shows = 0;
  int hides = 0;
  int quits = 0;
  int abouts = 0;
};

// The lambdas hold a reference to calls, so it must outlive the groups and any provider built from
// them.
AppCommandActions recording(Calls& calls) {
  return AppCommandActions{.toggleConnection = [&calls] { ++calls.toggles; },
                           .showWindow = [&calls] { ++calls.shows; },
                           .hideWindow = [&calls] { ++calls.hides; },
                           .quit = [&calls] { ++calls.quits; },
                           .showAbout = [&calls](Navigator&) { ++calls.abouts; }};
}

// The reference points into the vector passed in, so that must be an object that lives on, not a
// temporary. An unknown label throws, which fails the test with the missing name.
const AppCommandGroup& group(const std::vector<AppCommandGroup>& groups, const QString& label) {
  for (const auto& g : groups) {
    if (g.label == label) return g;
  }
  throw std::runtime_error("no group " + label.toStdString());
}

// Returns a pointer into the group, valid as long as the group is unchanged. nullptr means absent,
// which is also how a hidden entry looks, since build removed it.
const AppCommand* find(const AppCommandGroup& group, const QString& label) {
  for (const auto& command : group.commands) {
    if (command.label == label) return &command;
  }
  return nullptr;
}

std::vector<QString> labels(const AppCommandGroup& group) {
  std::vector<QString> out;
  for (const auto& command : group.commands) out.push_back(command.label);
  return out;
}

// Each call makes a new network object, so table rows and holders do not share capabilities.
ConnectionInfo networkWith(std::vector<NetworkCapabilities> capabilities) {
  auto network = std::make_shared<NebulaNetwork>("org", "net");
  network->capabilities = std::move(capabilities);
  return ConnectionInfo{network, std::nullopt};
}

const AuthState kSignedIn = AuthAuthorized{};
const AuthState kSignedOut = AuthUnauthorized{};

TEST(AppCommandsTest, GroupsAndTheirEntriesInOrder) {
  Calls calls;
  // The inputs not given keep their defaults: not connected, window visible, beta features off.
  // That is why the two backhaul-only entries are missing from View.
  const auto groups = buildAppCommands(AppCommandInputs{.authState = kSignedIn}, recording(calls));
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].type, AppCommandGroupType::trayMenu);
  std::vector<QString> names;
  for (const auto& g : groups) names.push_back(g.label);
  EXPECT_EQ(names, (std::vector<QString>{"Tray", "File", "View", "Help"}));
  EXPECT_EQ(labels(groups[0]), (std::vector<QString>{"Not Connected", "-", "Connect", "-", "Hide to tray", "Quit"}));
  EXPECT_EQ(labels(groups[1]), (std::vector<QString>{"Quit"}));
  EXPECT_EQ(labels(groups[2]), (std::vector<QString>{"Settings", "Show nebula config"}));
  EXPECT_EQ(labels(groups[3]), (std::vector<QString>{"Run diagnostics...", "About"}));
  for (std::size_t i = 1; i < groups.size(); ++i) EXPECT_EQ(groups[i].type, AppCommandGroupType::appMenu);

  const AppCommand& status = groups[0].commands[0];
  EXPECT_FALSE(status.action) << "the status entry does nothing";
  ASSERT_TRUE(status.icon.has_value());
  EXPECT_EQ(status.icon->codePoint, *glyphForName(VpnState::notConnected().icon()));
  EXPECT_EQ(status.iconColor, QColor::fromRgba(VpnState::notConnected().color()));
}

// The status entry draws the named form of its state's glyph: the
// "_outlined" names as outlines, the others filled as the font has them.
TEST(AppCommandsTest, StatusIconIsOutlinedExactlyForTheOutlinedNames) {
  struct Row {
    const char* name;
    VpnState state;
    char16_t codePoint;
    bool outlined;
  };
  // "error_outline" is the case to keep apart: it does not end in "_outlined" and has a code point
  // of its own, so it is drawn as it is.
  const Row rows[] = {
      {"connected: shield", VpnState::connected(), glyph::kShield, false},
      {"not connected: shield_outlined", VpnState::notConnected(), glyph::kShield, true},
      {"trusted network: home_outlined", VpnState::inTrustedNetwork(), *glyphForName("home"), true},
      {"error: error_outline, a glyph of its own", VpnState::error(), glyph::kErrorOutline, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Calls calls;
    const auto groups = buildAppCommands(AppCommandInputs{.vpnState = row.state}, recording(calls));
    const AppCommand& status = groups[0].commands[0];
    ASSERT_TRUE(status.icon.has_value());
    EXPECT_EQ(status.icon->codePoint, row.codePoint);
    EXPECT_EQ(status.icon->outlined, row.outlined);
  }
}

TEST(AppCommandsTest, ConnectEntryFollowsTunnelAndSignInState) {
  struct Row {
    const char* name;
    VpnState state;
    AuthState auth;
    const char* label;
    bool disabled;
  };
  // disabled is !(signedIn && actionable). Signed in and connected gives !(true && true), so
  // enabled; signed in and connecting gives !(true && false), so disabled. The label depends on
  // the state alone: "Connect" for notConnected, "Disconnect" for the others, tunnelUnavailable
  // included.
  const Row rows[] = {
      {"signed out, not connected", VpnState::notConnected(), kSignedOut, "Connect", true},
      {"signed in, not connected", VpnState::notConnected(), kSignedIn, "Connect", false},
      {"signed in, connecting", VpnState::connecting(), kSignedIn, "Disconnect", true},
      {"signed in, connected", VpnState::connected(), kSignedIn, "Disconnect", false},
      {"signed in, tunnel unavailable", VpnState::tunnelUnavailable(), kSignedIn, "Disconnect", false},
      {"signed in, trusted network", VpnState::inTrustedNetwork(), kSignedIn, "Disconnect", true},
      {"signed out, connected", VpnState::connected(), kSignedOut, "Disconnect", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Calls calls;
    const auto groups = buildAppCommands(AppCommandInputs{.vpnState = row.state, .authState = row.auth}, recording(calls));
    // Index 2 follows the status entry and the first separator.
    const AppCommand& entry = groups[0].commands[2];
    EXPECT_EQ(entry.label, row.label);
    EXPECT_EQ(entry.disabled, row.disabled);
  }
}

TEST(AppCommandsTest, EntriesRunTheirActions) {
  test_support::offscreenApp();
  Navigator navigator(labelRoutes(), "/home");
  // Shared by all rows, so the counts checked after the loop are totals: two quits, from the tray
  // and from File, and one of each other call.
  Calls calls;
  struct Row {
    const char* name;
    bool signedIn;
    bool visible;
    const char* group;
    const char* label;
    std::vector<QString> routes;  // the stack afterwards
  };
  const Row rows[] = {
      {"toggle", true, true, "Tray", "Connect", {"/home"}},
      {"hide", true, true, "Tray", "Hide to tray", {"/home"}},
      {"show", true, false, "Tray", "Show window", {"/home"}},
      {"tray quit", true, true, "Tray", "Quit", {"/home"}},
      {"file quit", true, true, "File", "Quit", {"/home"}},
      {"settings", false, true, "View", "Settings", {"/home", "/settings"}},
      {"config signed in", true, true, "View", "Show nebula config", {"/home", "/config-viewer"}},
      {"config signed out does nothing", false, true, "View", "Show nebula config", {"/home"}},
      {"diagnostics", false, true, "Help", "Run diagnostics...", {"/home", "/diagnostics"}},
      {"about", false, true, "Help", "About", {"/home"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops what the row before pushed; the expected routes start from a lone "/home".
    navigator.resetTo("/home");
    const auto groups = buildAppCommands(
        AppCommandInputs{.authState = row.signedIn ? kSignedIn : kSignedOut, .windowVisible = row.visible},
        recording(calls));
    const AppCommand* command = find(group(groups, row.group), row.label);
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->action);
    // Run directly, without looking at disabled, much as a menu that does not honour the flag
    // would.
    command->action(navigator);
    EXPECT_EQ(navigator.routes(), row.routes);
  }
  EXPECT_EQ(calls.toggles, 1);
  EXPECT_EQ(calls.hides, 1);
  EXPECT_EQ(calls.shows, 1);
  EXPECT_EQ(calls.quits, 2);
  EXPECT_EQ(calls.abouts, 1);
}

TEST(AppCommandsTest, BackhaulOnlyEntriesNeedTheBetaFeaturesAndABackhaulNetwork) {
  struct Row {
    const char* name;
    bool beta;
    ConnectionInfo connection;
    bool shown;
  };
  const Row rows[] = {
      {"no beta features", false, networkWith({NetworkCapabilities::backhaul}), false},
      {"beta, no network chosen", true, ConnectionInfo{}, false},
      {"beta, network without backhaul", true, networkWith({NetworkCapabilities::dns}), false},
      {"beta and backhaul", true, networkWith({NetworkCapabilities::dns, NetworkCapabilities::backhaul}), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The function says when to hide, hence the negation of shown.
    EXPECT_EQ(_isFullBackhaulNetwork(row.beta, row.connection), !row.shown);
    Calls calls;
    // Signed out in every row: sign-in disables these entries but has no say in whether they are
    // listed.
    const auto groups = buildAppCommands(
        AppCommandInputs{.authState = kSignedOut, .betaFeatures = row.beta, .currentConnection = row.connection},
        recording(calls));
    const AppCommandGroup& view = group(groups, "View");
    EXPECT_EQ(find(view, "Split Tunnels...") != nullptr, row.shown);
    EXPECT_EQ(find(view, "Trusted Networks...") != nullptr, row.shown);
  }
}

TEST(AppCommandsTest, BackhaulOnlyEntriesAreDisabledSignedOutYetTrustedNetworksStillOpens) {
  test_support::offscreenApp();
  Navigator navigator(labelRoutes(), "/home");
  Calls calls;
  const auto groups = buildAppCommands(AppCommandInputs{.authState = kSignedOut,
                                                        .betaFeatures = true,
                                                        .currentConnection = networkWith({NetworkCapabilities::backhaul})},
                                       recording(calls));
  const AppCommandGroup& view = group(groups, "View");
  const AppCommand* split = find(view, "Split Tunnels...");
  const AppCommand* trusted = find(view, "Trusted Networks...");
  ASSERT_TRUE(split && trusted);
  EXPECT_TRUE(split->disabled);
  EXPECT_TRUE(trusted->disabled);
  // This action tests the sign-in state captured at build time and so leaves the stack alone; the
  // trusted one pushes without such a test.
  split->action(navigator);
  EXPECT_EQ(navigator.routes(), (std::vector<QString>{"/home"}));
  trusted->action(navigator);
  EXPECT_EQ(navigator.routes(), (std::vector<QString>{"/home", "/trusted-networks"}));
}

TEST(AppCommandsProviderTest, RebuildsOnEachInputButNotOnTheConnectedTime) {
  // The provider keeps plain pointers to these holders, so they are declared first and outlive it.
  StateHolder<VpnUiState> vpn(VpnUiState{});
  StateHolder<AuthState> auth(kSignedOut);
  StateHolder<bool> visible(true);
  StateHolder<ConnectionInfo> connection(ConnectionInfo{});
  Calls calls;
  AppCommandsProvider provider(AppCommandSources{.vpnUiState = &vpn,
                                                 .authState = &auth,
                                                 .windowVisible = &visible,
                                                 .currentConnection = &connection,
                                                 .betaFeatures = true},
                               recording(calls));
  // The list built in the constructor is there before watch is called, so only rebuilds are
  // counted.
  int lists = 0;
  auto watching = provider.watch([&lists](const std::vector<AppCommandGroup>&) { ++lists; });
  // Reads state() anew each time, since each rebuild replaces the whole list.
  const auto trayLabel = [&provider](std::size_t index) { return provider.state()[0].commands[index].label; };

  // The copy keeps the tunnel state, which the provider compares with the one it built for, so its
  // watcher returns without a rebuild.
  vpn.setState(vpn.state().copyWith({.elapsedSecsSinceConnect = 42}));
  EXPECT_EQ(lists, 0) << "the connected time is no input";
  vpn.setState(vpn.state().copyWith({.vpnState = VpnState::connected()}));
  EXPECT_EQ(trayLabel(2), "Disconnect");
  visible.setState(false);
  EXPECT_EQ(trayLabel(4), "Show window");
  auth.setState(kSignedIn);
  EXPECT_FALSE(provider.state()[0].commands[2].disabled);
  // Watched only because betaFeatures was set; the arrival of a backhaul network turns the hidden
  // entries into listed ones.
  connection.setState(networkWith({NetworkCapabilities::backhaul}));
  EXPECT_NE(find(group(provider.state(), "View"), "Trusted Networks..."), nullptr);
  // One rebuild each for tunnel state, window, sign-in and network; the elapsed time added none.
  EXPECT_EQ(lists, 4);
}

}  // namespace
}  // namespace app
