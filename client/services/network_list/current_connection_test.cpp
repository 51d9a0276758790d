/*
 * Tests the storage and the notifier over it against an in-memory preferences store, whose map the
 * tests read and write directly. Two networks are shared by the tests: one with two exit nodes and
 * one with none, so that each fallback can be reached. The first two tests plant stored texts and
 * read them back through the storage, the third checks what saving writes, and the last drives
 * both classes together.
 */
#include <gtest/gtest.h>

#include "client/services/network_list/current_connection_notifier.h"
#include "client/services/storage/memory_stores.h"
#include "common/protocol/json_codec.h"

namespace app {
namespace {

const ExitNode kEuExit{"203.0.113.20", "10.1.0.2", "eu", "1", "exit-eu"};
const ExitNode kUsExit{"203.0.113.21", "10.1.0.3", "us", "2", "exit-us"};

class CurrentConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // kUsExit comes second on purpose: a result of kUsExit proves that the stored preference was
    // used, since the fallback gives kEuExit. The office network keeps an empty list for the case
    // without exit nodes.
    lab_->exitNodes = {kEuExit, kUsExit};
    list_ = NetworkList({lab_, office_});
  }

  std::shared_ptr<MemoryPreferencesStore> preferences_ = std::make_shared<MemoryPreferencesStore>();
  std::shared_ptr<CurrentConnectionStorage> storage_ = std::make_shared<CurrentConnectionStorage>(preferences_);
  std::shared_ptr<NebulaNetwork> lab_ = std::make_shared<NebulaNetwork>("korvane", "lab");
  std::shared_ptr<NebulaNetwork> office_ = std::make_shared<NebulaNetwork>("korvane", "office");
  NetworkList list_;
};

TEST_F(CurrentConnectionTest, SavedNetworkIsTheStoredOneWhileStillPermittedElseTheFirst) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    NetworkPtr expected;
  };
  const std::vector<Row> rows = {
      {"stored and permitted", "/korvane/office", office_},
      {"no longer permitted", "/korvane/gone", lab_},
      {"nothing stored", std::nullopt, lab_},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one store, so the previous row's entry has to go before the next; otherwise
    // "nothing stored" would find the older text.
    preferences_->strings.erase("currentNetwork");
    if (row.stored) preferences_->strings["currentNetwork"] = *row.stored;
    EXPECT_EQ(storage_->getSavedNetwork(list_), row.expected);
  }
  EXPECT_EQ(storage_->getSavedNetwork(NetworkList()), nullptr);
}

TEST_F(CurrentConnectionTest, SavedExitNodeMustMatchInAllFiveFieldsElseTheFirst) {
  // Differs from kUsExit in the region alone, so a comparison by name or address would wrongly
  // find a match.
  ExitNode moved = kUsExit;
  moved.region = "ca";
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    ExitNode expected;
  };
  const std::vector<Row> rows = {
      {"equal node", common::protocol::dnsServerJson(kUsExit).dump(), kUsExit},
      {"region changed on the server", common::protocol::dnsServerJson(moved).dump(), kEuExit},
      {"not JSON", "{not json", kEuExit},
      {"not an object", "[1,2]", kEuExit},
      {"wrong shape", R"({"name": 5})", kEuExit},
      {"nothing stored", std::nullopt, kEuExit},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    preferences_->strings.erase("preferredExitNode/korvane/lab");
    if (row.stored) preferences_->strings["preferredExitNode/korvane/lab"] = *row.stored;
    EXPECT_EQ(storage_->getSavedExitNode(lab_), row.expected);
  }
  EXPECT_EQ(storage_->getSavedExitNode(office_), std::nullopt);
  EXPECT_EQ(storage_->getSavedExitNode(nullptr), std::nullopt);
}

TEST_F(CurrentConnectionTest, SaveConnectionStoresTheChoiceAndKeepsThePreferenceWithoutAnExitNode) {
  storage_->saveConnection(ConnectionInfo{lab_, kUsExit});
  EXPECT_EQ(preferences_->strings.at("currentNetwork"), "/korvane/lab");
  EXPECT_EQ(preferences_->strings.at("preferredExitNode/korvane/lab"), common::protocol::dnsServerJson(kUsExit).dump());

  // Saving without an exit node clears it in memory but leaves the stored preference, which is
  // what lets the notifier bring it back later.
  storage_->saveConnection(ConnectionInfo{lab_, std::nullopt});
  EXPECT_EQ(preferences_->strings.at("preferredExitNode/korvane/lab"), common::protocol::dnsServerJson(kUsExit).dump());
  EXPECT_EQ(storage_->currentConnection().exitNode, std::nullopt);

  storage_->saveConnection(ConnectionInfo{});
  EXPECT_FALSE(preferences_->strings.contains("currentNetwork"));
  EXPECT_EQ(storage_->currentConnection().network, nullptr);
}

TEST_F(CurrentConnectionTest, NotifierFillsInTheRememberedExitNodeAndStoresTheChoice) {
  storage_->saveConnection(ConnectionInfo{lab_, kUsExit});
  CurrentConnectionNotifier notifier(storage_);
  EXPECT_EQ(notifier.state().network, lab_);

  // Collects one entry for each change. The three choices below must give exactly none, kUsExit
  // and kEuExit, so registering the watcher adds no entry of its own.
  std::vector<std::optional<ExitNode>> seen;
  auto watch = notifier.watch([&](const ConnectionInfo& info) { seen.push_back(info.exitNode); });
  notifier.setCurrentConnection(ConnectionInfo{office_, std::nullopt});
  EXPECT_EQ(notifier.state().network, office_);
  EXPECT_EQ(notifier.state().exitNode, std::nullopt);

  // The lab preference stored at the start has survived the switch to the office network, because
  // the keys differ by URL path. The watcher and the storage both get the filled-in node, not the
  // empty one passed here.
  notifier.setCurrentConnection(ConnectionInfo{lab_, std::nullopt});
  EXPECT_EQ(notifier.state().exitNode, kUsExit);
  EXPECT_EQ(storage_->currentConnection().exitNode, kUsExit);
  EXPECT_EQ(preferences_->strings.at("currentNetwork"), "/korvane/lab");

  notifier.setCurrentConnection(ConnectionInfo{lab_, kEuExit});
  EXPECT_EQ(preferences_->strings.at("preferredExitNode/korvane/lab"), common::protocol::dnsServerJson(kEuExit).dump());
  EXPECT_EQ(seen, (std::vector<std::optional<ExitNode>>{std::nullopt, kUsExit, kEuExit}));
}

}  // namespace
}  // namespace app
