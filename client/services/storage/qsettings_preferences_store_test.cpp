/*
 * Writes texts and lists through one store object, then reads them through a second one on the
 * same file, to show that keys with slashes and values with INI punctuation come back unchanged.
 */
#include "client/services/storage/qsettings_preferences_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "test_support/temp_dir.h"

namespace app {
namespace {

TEST(QSettingsPreferencesStoreTest, TextsAndListsUnderUrlPathKeysSurviveAReopen) {
  const test_support::TempDir temp("hx-prefs");
  const std::filesystem::path root = temp.path();
  QString file = QString::fromStdString((root / "preferences.ini").string());
  {
    // The block ends the first store before the second opens the file.
    QSettingsPreferencesStore store(file);
    store.setString("currentNetwork", "/org/net");
    // INI separates list items with commas, so this text must not come back as a list.
    store.setString("preferredExitNode/org/net", R"({"name":"a, b","number":"7"})");
    // A list of one looks like a plain text in INI form, yet must read back as a list.
    store.setStringList("splitTunnelCIDRs:/org/net", {"10.0.0.0/8"});
    store.setStringList("splitTunnelCIDRs:/org/other", {"10.0.0.0/8", "192.168.1.0/24"});
    store.setString("gone", "x");
    store.remove("gone");
  }
  QSettingsPreferencesStore reopened(file);
  EXPECT_EQ(reopened.getString("currentNetwork"), "/org/net");
  EXPECT_EQ(reopened.getString("preferredExitNode/org/net"), R"({"name":"a, b","number":"7"})");
  EXPECT_EQ(reopened.getStringList("splitTunnelCIDRs:/org/net"), std::vector<std::string>{"10.0.0.0/8"});
  EXPECT_EQ(reopened.getStringList("splitTunnelCIDRs:/org/other"),
            (std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24"}));
  EXPECT_EQ(reopened.getString("gone"), std::nullopt);
  EXPECT_EQ(reopened.getStringList("splitTunnelCIDRs:/org/missing"), std::nullopt);
  // "/org/net" and "/org" must not share a settings group.
  EXPECT_EQ(reopened.getString("preferredExitNode/org"), std::nullopt);
}

}  // namespace
}  // namespace app
