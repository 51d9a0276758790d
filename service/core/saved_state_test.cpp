/*
 * Checks the saved-state functions against real files in a temporary folder, with the system's own
 * storage rather than a fake. The fixture points PROGRAMDATA at that folder and names a console
 * user; the tests change these two variables or write files directly to bring about missing,
 * damaged and unlocatable records. Several tests look at the file or the log as well as the
 * returned value.
 */
#include "service/core/saved_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/core/test_support.h"
#include "service/file_storage/storage.h"

namespace wardend::core {
namespace {

using testing::EnvScope;
using testing::LogScope;
using testing::TempDir;

common::protocol::UiRequest withAction(std::string action) {
  common::protocol::UiRequest request;
  request.action = std::move(action);
  return request;
}

class SavedStateTest : public ::testing::Test {
 protected:
  // Follows user_, not the variable, so it keeps naming alice's file while a test has another user
  // set.
  std::string settingsPath() const {
    return dir_.path() + "/Korvane/Vantri/config/user_settings_" + user_ + ".yaml";
  }
  void writeSettings(const std::string& text) {
    // The folder need not exist before something is stored, and ofstream does not create it.
    std::filesystem::create_directories(dir_.path() + "/Korvane/Vantri/config");
    std::ofstream(settingsPath()) << text;
  }

  LogScope logs_;
  // The order matters: dir_ and user_ are built before the two scopes that read them, and the
  // scopes end before the folder goes.
  TempDir dir_;
  std::string user_ = "alice";
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
  EnvScope console_{"VANTRI_CONSOLE_USER", user_};
  std::unique_ptr<OsStorage> files_ = makeSystemStorage();
};

TEST_F(SavedStateTest, LatestRequestRoundTripsPerUserWithOwnerOnlyMode) {
  common::protocol::UiRequest request;
  request.action = "vpn.connect";
  request.config_yaml = "pki:\n  key: |\n    secret\n";
  request.dns_servers = {{"203.0.113.10", "10.42.0.1", "eu", "1", "lighthouse"}};
  request.exit_node = {"203.0.113.20", "10.42.0.20", "eu", "2", "exit"};
  request.trusted_networks = {{"Home", {"aa:bb:cc:00:11:22"}, {}, {}}};
  request.split_tunnel_cidrs = {"198.51.100.0/24"};
  ASSERT_TRUE(storeLatestRequest(*files_, request).has_value());

  auto back = retrieveLatestRequest(*files_);
  ASSERT_TRUE(back.has_value());
  // Compares the whole record, so a field that the YAML lost on the way would show.
  EXPECT_EQ(*back, request);
  // Masks the status to the permission bits, which must be exactly 0600: read and write for the
  // owner, nothing for group or others.
  EXPECT_EQ(std::filesystem::status(settingsPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Another console user has a file of their own.
  EnvScope bob("VANTRI_CONSOLE_USER", "bob");
  // The file of alice is still there; the result must come from bob's missing one.
  auto none = retrieveLatestRequest(*files_);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->action, "vpn.disconnect");
}

TEST_F(SavedStateTest, MissingOrDamagedFileReadsAsDisconnect) {
  auto missing = retrieveLatestRequest(*files_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, withAction("vpn.disconnect"));

  // The last line opens brackets and never closes them, so the parse fails after two good lines.
  // The CIDR is kept, but the connect that stands before it must come out as a disconnect.
  writeSettings("action: vpn.connect\nsplittunnelcidrs: [10.0.0.0/8]\nexitnode: {publicip: [unclosed\n");
  auto damaged = retrieveLatestRequest(*files_);
  ASSERT_TRUE(damaged.has_value());
  EXPECT_EQ(damaged->action, "vpn.disconnect");
  EXPECT_EQ(damaged->split_tunnel_cidrs, std::vector<std::string>{"10.0.0.0/8"});
}

TEST_F(SavedStateTest, NoConsoleUserCannotLocateTheFile) {
  EnvScope noUser("VANTRI_CONSOLE_USER", "");
  auto stored = storeLatestRequest(*files_, withAction("vpn.disconnect"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message(),
            "supervisor: Locating user settings file write location: could not determine interactive user for "
            "user_settings filename: no active console session");
  auto read = retrieveLatestRequest(*files_);
  // Unlike a missing file, an unknown location is an error and not a disconnect.
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(logs_.capture().contains("ERROR supervisor: Locating user settings file read location: "));
}

TEST_F(SavedStateTest, FailedWriteIsOnlyLogged) {
  // A directory where the file should be makes the write fail.
  std::filesystem::create_directories(settingsPath());
  EXPECT_TRUE(storeLatestRequest(*files_, withAction("vpn.disconnect")).has_value());
  EXPECT_TRUE(logs_.capture().contains("ERROR supervisor: Writing user settings file: "));
}

TEST_F(SavedStateTest, TrustedNetworksFileLifecycle) {
  auto empty = retrieveTrustedNetworks(*files_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Mixed-case addresses and a network with empty lists must come back as they were stored.
  const std::vector<common::protocol::TrustedNetwork> networks = {
      {"Home", {"AA:BB:CC:00:11:22", "aa:bb:cc:00:11:23"}, {"192.0.2.53"}, {"printer.home.test"}},
      {"Office", {}, {}, {}},
  };
  ASSERT_TRUE(storeTrustedNetworks(*files_, networks).has_value());
  auto back = retrieveTrustedNetworks(*files_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, networks);
  const std::string path = dir_.path() + "/Korvane/Vantri/config/trusted_networks.yaml";
  // No temporary file may stay beside the record after the replace.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  std::ofstream(path) << "networks: [ {name: broken\n";
  // A damaged list is reported, whereas a damaged latest request is read as far as it goes.
  auto broken = retrieveTrustedNetworks(*files_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("supervisor: parse trusted networks file: ")) << broken.error().message();
}

TEST_F(SavedStateTest, TrustedNetworksNeedProgramData) {
  EnvScope empty("PROGRAMDATA", "");
  auto stored = storeTrustedNetworks(*files_, {});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message(), "supervisor: locate trusted networks file: PROGRAMDATA not set");
}

// The marks are independent of the console user and of each other, and a
// damaged file is an error rather than "nothing to put back".
TEST_F(SavedStateTest, ChangedInterfacesAreKeptPerKindWhoeverIsLoggedIn) {
  struct Row {
    const char* name;
    ChangedSetting kind;
    const char* file;
  };
  const Row rows[] = {
      {"IPv6 switched off", ChangedSetting::ipv6Off, "ipv6_disabled.json"},
      {"DNS taken over", ChangedSetting::dnsTakenOver, "dns_taken_over.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(retrieveChangedInterfaces(*files_, row.kind).value().empty());
    ASSERT_TRUE(recordChangedInterface(*files_, row.kind, "eth0").has_value());
    ASSERT_TRUE(recordChangedInterface(*files_, row.kind, "Wi-Fi 2").has_value());
    // The repeated eth0 must succeed without a second entry or a change of order, which the list
    // below shows.
    ASSERT_TRUE(recordChangedInterface(*files_, row.kind, "eth0").has_value());
    {
      EnvScope nobody("VANTRI_CONSOLE_USER", "");
      EXPECT_EQ(retrieveChangedInterfaces(*files_, row.kind).value(), (std::vector<std::string>{"eth0", "Wi-Fi 2"}));
    }
    // wlan9 was never recorded, so this call has nothing to remove and must still succeed.
    ASSERT_TRUE(forgetChangedInterface(*files_, row.kind, "wlan9").has_value());
    ASSERT_TRUE(forgetChangedInterface(*files_, row.kind, "eth0").has_value());
    EXPECT_EQ(retrieveChangedInterfaces(*files_, row.kind).value(), std::vector<std::string>{"Wi-Fi 2"});
    const std::string path = dir_.path() + "/Korvane/Vantri/" + row.file;
    std::ofstream(path) << R"({"eth0": true})";
    auto damaged = retrieveChangedInterfaces(*files_, row.kind);
    ASSERT_FALSE(damaged.has_value());
    // Were this not-found, a caller could take the damage for an absent file.
    EXPECT_FALSE(common::isNotFound(damaged.error()));
    // Left in place, the damaged file of the IPv6 row would turn the last check below into an
    // error.
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(retrieveChangedInterfaces(*files_, ChangedSetting::ipv6Off).value().empty());
}

}  // namespace
}  // namespace wardend::core
