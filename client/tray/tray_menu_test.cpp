/*
 * Checks the icon files and the two menus built from the command list, using real Qt objects on an
 * offscreen application. The renderer tests write into a temporary folder and read the PNG pixels
 * and folder mode back. The menu tests put a list into a StateHolder, build a bridge or menu bar
 * on it, and compare the resulting entries. Rebuilds and chosen actions are both deferred to the
 * event loop, so a test has to call pumpEvents between a setState or trigger and the check of its
 * effect.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "client/navigation/navigator.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/tray/desktop_menu.h"
#include "client/tray/tray_icon_renderer.h"
#include "client/tray/tray_menu_bridge.h"
#include "client/widgets/material.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::pumpEvents;

RouteTable routes() {
  RouteTable table;
  for (const char* route : {"/home", "/settings"}) {
    // The lambda copies only the pointer; it stays valid because it points to a string literal.
    table[route] = [route](Navigator&, const std::optional<QString>&) -> QWidget* { return new QLabel(route); };
  }
  return table;
}

// Flattens a menu to its labels, with "-" for a separator, so one comparison covers order,
// separators and absent entries.
std::vector<QString> texts(const QMenu& menu) {
  std::vector<QString> out;
  for (const QAction* action : menu.actions()) out.push_back(action->isSeparator() ? "-" : action->text());
  return out;
}

// Gives the first entry with this text, or null. The pointer is good only until the next rebuild,
// which clears the menu, so tests look entries up again instead of keeping them.
QAction* actionNamed(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

TEST(TrayIconRendererTest, KeyNamesGlyphFontColourAndSize) {
  struct Row {
    IconGlyph glyph;
    QColor color;
    const char* key;
  };
  // Code points appear in decimal: 0xe9e0 is 59872 and 0xe14b is 57675. The third row has zero
  // alpha, so its leading zeros vanish from the key; the last differs from the default face by
  // "-outlined".
  const Row rows[] = {
      {{0xe9e0, {}}, QColor::fromRgba(0xFF6AFF00), "icon_59872_default_ff6aff00_16"},
      {{0xe9e0, "Material Icons"}, QColor::fromRgba(0xFF6AFF00), "icon_59872_Material Icons_ff6aff00_16"},
      {{0xe14b, {}}, QColor::fromRgba(0x0012AB34), "icon_57675_default_12ab34_16"},
      {{0xe9e0, {}, true}, QColor::fromRgba(0xFFCDCDCD), "icon_59872_default-outlined_ffcdcdcd_16"},
  };
  for (const auto& row : rows) EXPECT_EQ(TrayIconRenderer::cacheKey(row.glyph, row.color), row.key);
}

// "shield_outlined" and "home_outlined" are drawn as outlines: the middle of
// the glyph, solid in the filled form, stays clear, while the edge is drawn.
TEST(TrayIconRendererTest, OutlinedGlyphsLeaveTheirMiddleClear) {
  // Fonts need an application object; the key test above draws nothing and does without one.
  test_support::offscreenApp();
  QTemporaryDir scratch;
  TrayIconRenderer renderer(scratch.path() + "/icons");
  const QColor grey = QColor::fromRgba(VpnState::notConnected().color());
  // Antialiasing gives edge pixels partial alpha, so 200 of 255 already counts as solid.
  const auto opaque = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha() >= 200; };
  const auto inkCount = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    }
    return count;
  };
  struct Row {
    const char* name;
    VpnState state;
    QPoint middle;
  };
  // Each point must lie inside the filled glyph and clear of the outline's stroke, antialiased
  // fringe included, so it is chosen per glyph.
  const Row rows[] = {
      {"not connected: shield", VpnState::notConnected(), {8, 7}},
      {"trusted network: house", VpnState::inTrustedNetwork(), {5, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The glyph is taken from the first command of the first group that buildAppCommands returns,
    // so the test follows the icon chosen for each state.
    const auto groups = buildAppCommands(AppCommandInputs{.vpnState = row.state}, AppCommandActions{});
    const AppCommand& status = groups[0].commands[0];
    ASSERT_TRUE(status.icon.has_value());
    EXPECT_TRUE(status.icon->outlined);
    IconGlyph filled = *status.icon;
    // Only this flag differs between the two renders. If the key left it out, the second call
    // would return the first one's file.
    filled.outlined = false;

    auto outlinedFile = renderer.render(*status.icon, grey);
    auto filledFile = renderer.render(filled, grey);
    ASSERT_TRUE(outlinedFile.has_value());
    ASSERT_TRUE(filledFile.has_value());
    EXPECT_NE(*outlinedFile, *filledFile);
    const QImage outlined(*outlinedFile);
    const QImage solid(*filledFile);
    ASSERT_EQ(outlined.size(), QSize(16, 16));
    EXPECT_TRUE(opaque(solid, row.middle.x(), row.middle.y())) << "the filled form is solid there";
    EXPECT_EQ(outlined.pixelColor(row.middle).alpha(), 0) << "the outline leaves it clear";
    // An empty image would pass both the clear-middle check and the smaller-than-solid check; this
    // lower bound rules it out.
    EXPECT_GT(inkCount(outlined), 20) << "the outline is drawn";
    EXPECT_LT(inkCount(outlined), inkCount(solid));
  }
}

TEST(TrayIconRendererTest, DrawsEachGlyphAndColourOnceIntoAPrivateFolder) {
  test_support::offscreenApp();
  QTemporaryDir scratch;
  const QString folder = scratch.path() + "/icons";
  TrayIconRenderer renderer(folder);
  const QColor green = QColor::fromRgba(0xFF6AFF00);

  auto first = renderer.render(IconGlyph{glyph::kShield}, green);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, folder + "/" + TrayIconRenderer::cacheKey(IconGlyph{glyph::kShield}, green) + ".png");
  struct stat info {};
  ASSERT_EQ(stat(folder.toLocal8Bit().constData(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  QImage image(*first);
  ASSERT_EQ(image.size(), QSize(16, 16));
  bool drawn = false;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Only fully opaque pixels are compared: premultiplied storage rounds the colour of partly
      // transparent edge pixels, which may then differ slightly from the green asked for.
      if (pixel.alpha() == 255) {
        drawn = true;
        EXPECT_EQ(pixel.rgb(), green.rgb());
      }
    }
  }
  EXPECT_TRUE(drawn) << "the glyph left no solid pixel";

  // Written once: the second render of the pair does not write again.
  std::filesystem::remove(first->toStdString());
  // The path comes from the renderer's memory, without a look at the disk, so it is returned
  // although the file is gone.
  EXPECT_EQ(renderer.render(IconGlyph{glyph::kShield}, green), first);
  EXPECT_FALSE(std::filesystem::exists(first->toStdString()));
  // Another colour makes another key, hence a file of its own.
  EXPECT_NE(renderer.render(IconGlyph{glyph::kShield}, QColor(Qt::red)), first);
}

TEST(TrayIconRendererTest, FolderOfAnotherUserIsNotWrittenInto) {
  // Only root may give a folder away with chown, so other users skip the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: hands the folder to another user";
  test_support::offscreenApp();
  testing::LogCapture logs;
  QTemporaryDir scratch;
  const QString folder = scratch.path() + "/icons";
  // The folder exists before the renderer first needs it, so the ownership check is what must stop
  // the write.
  ASSERT_EQ(mkdir(folder.toLocal8Bit().constData(), 0777), 0);
  ASSERT_EQ(chown(folder.toLocal8Bit().constData(), 65534, 65534), 0);
  TrayIconRenderer renderer(folder);
  EXPECT_EQ(renderer.render(IconGlyph{glyph::kShield}, Qt::green), std::nullopt);
  // Empty means that not even a temporary file was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder.toStdString()));
  EXPECT_TRUE(logs.contains("Tray icon folder is not a private folder of this user"));
}

class TrayMenuTest : public ::testing::Test {
 protected:
  // Runs after the members are built. That order works because the renderer's constructor only
  // stores its path; drawing, which needs the application, comes later.
  void SetUp() override { test_support::offscreenApp(); }

  // One group for each menu, with entries that tell the rules apart: no action, a separator, an
  // action with the disabled flag, a plain action and a hidden entry. The status label varies so
  // that a test can see which list a menu shows.
  std::vector<AppCommandGroup> list(QString status, std::function<void(Navigator&)> action) {
    return {
        AppCommandGroup::build(AppCommandGroupType::trayMenu, "Tray",
                               {AppCommand{.label = status, .icon = IconGlyph{glyph::kShield}, .iconColor = Qt::green},
                                AppCommand{.label = "-"},
                                AppCommand{.label = "Connect", .action = action, .disabled = true},
                                AppCommand{.label = "Quit", .action = action},
                                AppCommand{.label = "Hidden", .action = action, .hidden = true}}),
        AppCommandGroup::build(AppCommandGroupType::appMenu, "View",
                               {AppCommand{.label = "Settings", .action = action},
                                AppCommand{.label = "Split Tunnels...", .action = action, .disabled = true},
                                AppCommand{.label = "Status"}}),
    };
  }

  testing::LogCapture logs_;
  QTemporaryDir scratch_;
  // Has to stay below scratch_: members are built in order of declaration, and this initialiser
  // reads the folder's path.
  TrayIconRenderer renderer_{scratch_.path() + "/icons"};
};

TEST_F(TrayMenuTest, MenuFollowsTheLatestListAndCommandsRunInTheNavigator) {
  int runs = 0;
  const auto count = [&runs](Navigator&) { ++runs; };
  StateHolder<std::vector<AppCommandGroup>> commands(list("Not Connected", count));
  QWidget window;
  // The bridge's lambda captures this variable by reference and reads it at each command, so
  // setting it later takes effect without a rebuild.
  Navigator* navigator = nullptr;
  TrayMenuBridge bridge(TrayMenuOptions{.commands = &commands,
                                        .navigator = [&navigator] { return navigator; },
                                        .window = &window,
                                        .renderer = &renderer_});
  ASSERT_TRUE(bridge.iconReady());
  EXPECT_EQ(bridge.icon()->toolTip(), "Halcyra Access");
  // Stays valid across rebuilds, since the bridge clears and refills the same QMenu.
  QMenu& menu = *bridge.menu();
  EXPECT_EQ(texts(menu), (std::vector<QString>{"Not Connected", "-", "Connect", "Quit"}));
  EXPECT_FALSE(actionNamed(menu, "Not Connected")->icon().isNull());
  // This entry has no action yet is enabled: the tray goes by the disabled flag alone, unlike the
  // menu bar.
  EXPECT_TRUE(actionNamed(menu, "Not Connected")->isEnabled());
  EXPECT_FALSE(actionNamed(menu, "Connect")->isEnabled());

  // Two lists before the loop turns: the menu shows the second.
  commands.setState(list("Connecting", count));
  // Both changes fall within one turn of the loop. The first schedules the rebuild, the second
  // finds it pending, and the rebuild reads the holder's state when it runs.
  commands.setState(list("Connected", count));
  pumpEvents();
  EXPECT_EQ(texts(menu).front(), "Connected");

  actionNamed(menu, "Quit")->trigger();
  pumpEvents();
  // The queued action was delivered, but found no navigator and was dropped with a log line; it
  // isn't kept for later.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(logs_.contains("Tray command fired before Navigator was mounted; dropping"));
  Navigator mounted(routes(), "/home");
  navigator = &mounted;
  actionNamed(menu, "Quit")->trigger();
  // The queued connection only posts the call, so nothing has run when trigger returns.
  EXPECT_EQ(runs, 0) << "the action waits for the menu to close";
  pumpEvents();
  EXPECT_EQ(runs, 1);
}

TEST_F(TrayMenuTest, SeveralTrayGroupsBecomeSubmenus) {
  auto groups = list("Connected", {});
  groups.push_back(AppCommandGroup::build(AppCommandGroupType::trayMenu, "More", {AppCommand{.label = "Other"}}));
  StateHolder<std::vector<AppCommandGroup>> commands(groups);
  TrayMenuBridge bridge(TrayMenuOptions{.commands = &commands, .navigator = [] { return nullptr; }});
  const QMenu& menu = *bridge.menu();
  // With two tray groups the top level holds the group labels; with one, as in the test above, it
  // holds that group's entries directly.
  EXPECT_EQ(texts(menu), (std::vector<QString>{"Tray", "More"}));
  ASSERT_NE(menu.actions()[1]->menu(), nullptr);
  EXPECT_EQ(texts(*menu.actions()[1]->menu()), std::vector<QString>{"Other"});
}

TEST_F(TrayMenuTest, LeftClickShowsTheWindowWithoutTellingTheVisibilityHolder) {
  StateHolder<std::vector<AppCommandGroup>> commands(list("Connected", {}));
  QWidget window;
  TrayMenuBridge bridge(TrayMenuOptions{.commands = &commands, .navigator = [] { return nullptr; }, .window = &window});
  // The signal is emitted by hand in place of a real click. The context-menu reason comes first,
  // while the window is still hidden, to show that it leaves the window alone.
  emit bridge.icon()->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(window.isVisible());
  emit bridge.icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayMenuTest, MenuBarEnablesWhatHasAnActionWhateverItsDisabledFlag) {
  QStringList pushed;
  const auto push = [&pushed](Navigator& navigator) {
    navigator.push("/settings");
    // Reading the route inside the action shows that it ran in the navigator given to the bar,
    // after the push took effect.
    pushed << navigator.currentRoute();
  };
  StateHolder<std::vector<AppCommandGroup>> commands(list("Connected", push));
  Navigator navigator(routes(), "/home");
  NonMacOsDesktopMenu bar(commands, [&navigator] { return &navigator; });
  ASSERT_EQ(bar.actions().size(), 1) << "only application-menu groups";
  EXPECT_EQ(bar.actions()[0]->text(), "View");
  QMenu& view = *bar.actions()[0]->menu();
  EXPECT_EQ(texts(view), (std::vector<QString>{"Settings", "Split Tunnels...", "Status"}));
  // Has both an action and the disabled flag; the bar looks only at the action. "Status" below is
  // the reverse case: no flag, but no action either.
  EXPECT_TRUE(actionNamed(view, "Split Tunnels...")->isEnabled());
  EXPECT_FALSE(actionNamed(view, "Status")->isEnabled());
  actionNamed(view, "Settings")->trigger();
  pumpEvents();
  EXPECT_EQ(pushed, QStringList{"/settings"});

  // The rebuild clears the bar before it adds groups, so "Help" replaces "View" and the count
  // stays at one.
  commands.setState({AppCommandGroup::build(AppCommandGroupType::appMenu, "Help", {AppCommand{.label = "About"}})});
  pumpEvents();
  ASSERT_EQ(bar.actions().size(), 1);
  EXPECT_EQ(bar.actions()[0]->text(), "Help");
}

}  // namespace
}  // namespace app
