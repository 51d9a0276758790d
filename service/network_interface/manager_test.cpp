#include "service/network_interface/manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using namespace std::chrono_literals;
using testing::addressRow;
using testing::defaultRoute;
using testing::FakeOs;
using testing::upLink;

constexpr auto kWait = 5s;

std::vector<std::string> fieldNames(const Event& event) {
  std::vector<std::string> names;
  for (const auto& change : event.interface_changes) names.push_back(change.field);
  return names;
}

// Two adapters, eth0 (index 2) the primary by its cheaper default route.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os_.edit([](FakeOs::State& s) {
      LinkRow wlan = upLink(3, "wlan0");
      wlan.alias = "Halcyra Access";
      s.links = {upLink(2, "eth0"), wlan};
      s.addresses = {addressRow(2, "192.0.2.10", 24), addressRow(3, "198.51.100.10", 24)};
      s.routes = {defaultRoute(2, "192.0.2.1", 100), defaultRoute(3, "198.51.100.1", 600)};
    });
  }
  void TearDown() override {
    stop_.request_stop();
    tasks_.wait();
  }

  void makeManager() {
    auto manager = Manager::NewManager(os_);
    ASSERT_TRUE(manager.has_value()) << manager.error().message();
    manager_ = std::move(*manager);
  }
  // Starts the watch and takes the two start-up events.
  void start() {
    makeManager();
    auto events = manager_->Start(stop_.get_token(), tasks_);
    ASSERT_TRUE(events.has_value()) << events.error().message();
    events_ = *events;
    ASSERT_EQ(next().type, EventType::kInitialSnapshot);
    ASSERT_EQ(next().type, EventType::kPrimaryChanged);
  }
  Event next() {
    auto event = events_->receiveFor(kWait);
    if (!event) {
      ADD_FAILURE() << "no event";
      return Event{};
    }
    return *event;
  }
  // A change to wlan0's alias, whose "changed" event marks the end of what came before.
  void markerChange(const std::string& alias) {
    os_.edit([&](FakeOs::State& s) { s.links[1].alias = alias; });
    os_.signal();
  }
  void expectMarker(const std::string& alias) {
    Event event = next();
    EXPECT_EQ(event.type, EventType::kChanged);
    ASSERT_TRUE(event.interface.has_value());
    EXPECT_EQ(event.interface->display_name, alias);
  }
  template <class Pred>
  void waitUntil(Pred pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(pred());
  }

  FakeOs os_;
  std::unique_ptr<Manager> manager_;
  std::shared_ptr<EventChannel> events_;
  std::stop_source stop_;
  common::TaskGroup tasks_{[](const std::string& report) { ADD_FAILURE() << report; }};
};

TEST_F(ManagerTest, NewManagerTakesThePicture) {
  makeManager();
  EXPECT_EQ(manager_->debounceDelay(), 250ms);
  auto snapshot = manager_->Snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(manager_->PrimaryInterface()->id, "eth0");
  // A copy: changing it leaves the manager's picture alone.
  snapshot[0].display_name = "changed";
  EXPECT_EQ(manager_->Snapshot()[0].display_name, "eth0");
  EXPECT_EQ(manager_->FindByDisplayName("HALCYRA access")->id, "wlan0");
  EXPECT_FALSE(manager_->FindByDisplayName("Halcyra").has_value());
}

TEST_F(ManagerTest, NewManagerFailsWhenEnumerationFails) {
  os_.edit([](FakeOs::State& s) { s.fail_links = EACCES; });
  auto manager = Manager::NewManager(os_);
  ASSERT_FALSE(manager.has_value());
  EXPECT_TRUE(manager.error().message().starts_with("network_interface: ")) << manager.error().message();
}

TEST_F(ManagerTest, ReadOperationsUseTheSnapshotAndAFreshTable) {
  os_.edit([](FakeOs::State& s) {
    s.links.push_back(upLink(4, "eth1"));
    s.links.back().up = false;
    s.addresses.push_back(addressRow(4, "203.0.113.5", 24));
  });
  makeManager();
  auto candidates = manager_->CandidatePrimaryInterfaces();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].id, "eth0");
  EXPECT_EQ(candidates[1].id, "wlan0");
  EXPECT_EQ(manager_->DefaultIPv4Gateway()->gateway.toString(), "192.0.2.1");
  os_.edit([](FakeOs::State& s) { s.routes[0].metric = 1000; });
  auto gateway = manager_->DefaultIPv4Gateway();
  EXPECT_EQ(gateway->gateway.toString(), "198.51.100.1");
  EXPECT_EQ(gateway->interface.id, "wlan0");
  auto table = manager_->RoutingTable();
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[0].String(), "0.0.0.0/0 via 192.0.2.1 metric=1000 on eth0");
  os_.edit([](FakeOs::State& s) { s.fail_routes = EPERM; });
  EXPECT_FALSE(manager_->DefaultIPv4Gateway().has_value());
  auto failed = manager_->RoutingTable();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(common::isPermission(failed.error()));
}

// Start queues exactly the two start-up events before any change.
TEST_F(ManagerTest, StartQueuesInitialSnapshotThenPrimary) {
  makeManager();
  auto events = manager_->Start(stop_.get_token(), tasks_);
  ASSERT_TRUE(events.has_value());
  events_ = *events;
  EXPECT_EQ(events_->size(), 2u);
  EXPECT_TRUE(os_.state().subscribed);
  Event initial = next();
  EXPECT_EQ(initial.type, EventType::kInitialSnapshot);
  EXPECT_EQ(initial.current_primary->id, "eth0");
  EXPECT_EQ(initial.snapshot.size(), 2u);
  Event primary = next();
  EXPECT_EQ(primary.type, EventType::kPrimaryChanged);
  EXPECT_FALSE(primary.previous_primary.has_value());
  EXPECT_EQ(primary.current_primary->id, "eth0");
  EXPECT_EQ(primary.snapshot, initial.snapshot);
}

TEST_F(ManagerTest, StartWithoutDefaultRouteHasNoPrimary) {
  os_.edit([](FakeOs::State& s) { s.routes.clear(); });
  makeManager();
  auto events = manager_->Start(stop_.get_token(), tasks_);
  ASSERT_TRUE(events.has_value());
  (void)(*events)->receiveFor(kWait);
  auto primary = (*events)->receiveFor(kWait);
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->type, EventType::kPrimaryChanged);
  EXPECT_FALSE(primary->previous_primary.has_value());
  EXPECT_FALSE(primary->current_primary.has_value());
}

// A failed start leaves no task and no subscription behind.
TEST_F(ManagerTest, StartFailuresLeaveNothingRunning) {
  makeManager();
  os_.edit([](FakeOs::State& s) { s.fail_routes = EIO; });
  auto routes_failed = manager_->Start(stop_.get_token(), tasks_);
  ASSERT_FALSE(routes_failed.has_value());
  EXPECT_TRUE(routes_failed.error().message().starts_with("network_interface: list routes: "));
  os_.edit([](FakeOs::State& s) {
    s.fail_routes = 0;
    s.fail_subscribe = EPERM;
  });
  auto subscribe_failed = manager_->Start(stop_.get_token(), tasks_);
  ASSERT_FALSE(subscribe_failed.has_value());
  EXPECT_TRUE(subscribe_failed.error().message().starts_with("network_interface: subscribe to changes: "))
      << subscribe_failed.error().message();
  EXPECT_TRUE(common::isPermission(subscribe_failed.error()));
  EXPECT_FALSE(os_.state().subscribed);
  EXPECT_EQ(tasks_.running(), 0u);
}

// New addresses on the primary give "changed" and nothing about the primary.
TEST_F(ManagerTest, AddressChangeOnPrimaryIsOnlyAChange) {
  start();
  os_.edit([](FakeOs::State& s) { s.addresses.push_back(addressRow(2, "2001:db8::10", 64)); });
  os_.signal();
  Event changed = next();
  EXPECT_EQ(changed.type, EventType::kChanged);
  EXPECT_EQ(changed.interface->id, "eth0");
  EXPECT_EQ(fieldNames(changed), std::vector<std::string>{"IPAddresses"});
  EXPECT_EQ(changed.interface_changes[0].new_value.toString(), "[192.0.2.10/24 2001:db8::10/64]");
  markerChange("marker");
  expectMarker("marker");
}

// The primary going down gives "changed", "routes_changed", then
// "primary_changed", and the manager's picture follows.
TEST_F(ManagerTest, PrimaryGoingDownGivesEventsInOrder) {
  start();
  os_.edit([](FakeOs::State& s) {
    s.links[0].up = false;
    s.routes.erase(s.routes.begin());
  });
  os_.signal();
  Event changed = next();
  EXPECT_EQ(changed.type, EventType::kChanged);
  EXPECT_EQ(changed.interface->id, "eth0");
  EXPECT_EQ(fieldNames(changed), std::vector<std::string>{"IsUp"});
  Event routes = next();
  ASSERT_EQ(routes.type, EventType::kRoutesChanged);
  EXPECT_TRUE(routes.routes_added.empty());
  ASSERT_EQ(routes.routes_removed.size(), 1u);
  EXPECT_EQ(routes.routes_removed[0].String(), "0.0.0.0/0 via 192.0.2.1 metric=100 on eth0");
  Event primary = next();
  ASSERT_EQ(primary.type, EventType::kPrimaryChanged);
  EXPECT_EQ(primary.previous_primary->id, "eth0");
  EXPECT_EQ(primary.current_primary->id, "wlan0");
  EXPECT_EQ(primary.snapshot.size(), 2u);
  // The picture is replaced after the events are queued: one more refresh orders it.
  markerChange("marker");
  expectMarker("marker");
  EXPECT_EQ(manager_->PrimaryInterface()->id, "wlan0");
  EXPECT_FALSE(manager_->Snapshot()[0].is_up);
}

// A burst of signals gives one refresh, and so does a slow drip of signals
// that come closer together than the quiet time.
TEST_F(ManagerTest, SignalsAreDebounced) {
  start();
  int reads = os_.state().link_reads;
  os_.edit([](FakeOs::State& s) { s.addresses.push_back(addressRow(2, "192.0.2.11", 24)); });
  for (int i = 0; i < 100; ++i) os_.signal();
  EXPECT_EQ(next().type, EventType::kChanged);
  os_.edit([](FakeOs::State& s) { s.addresses.push_back(addressRow(2, "192.0.2.12", 24)); });
  for (int i = 0; i < 10; ++i) {
    os_.signal();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(next().type, EventType::kChanged);
  markerChange("marker");
  expectMarker("marker");
  EXPECT_EQ(os_.state().link_reads - reads, 3);
}

// A refresh that finds nothing new sends nothing.
TEST_F(ManagerTest, IdenticalStateSendsNothing) {
  start();
  int reads = os_.state().link_reads;
  os_.signal();
  waitUntil([&] { return os_.state().link_reads == reads + 1; });
  markerChange("marker");
  expectMarker("marker");
  EXPECT_EQ(events_->size(), 0u);
}

// A failed enumeration skips the refresh; the next signal retries.
TEST_F(ManagerTest, EnumerationFailureSkipsTheRefresh) {
  start();
  int reads = os_.state().link_reads;
  os_.edit([](FakeOs::State& s) {
    s.fail_links = EIO;
    s.links[0].mtu = 1280;
  });
  os_.signal();
  waitUntil([&] { return os_.state().link_reads == reads + 1; });
  os_.edit([](FakeOs::State& s) { s.fail_links = 0; });
  os_.signal();
  Event changed = next();
  EXPECT_EQ(changed.type, EventType::kChanged);
  EXPECT_EQ(fieldNames(changed), std::vector<std::string>{"MTU"});
}

// A failed route read sends no route event and, as no default route could be
// read, leaves no primary; the next good read is compared with the last good
// table, so the route change still arrives.
TEST_F(ManagerTest, RouteReadFailureLosesNoChange) {
  start();
  os_.edit([](FakeOs::State& s) {
    s.fail_routes = EIO;
    Route added = defaultRoute(3, "198.51.100.1", 0);
    added.destination = "203.0.113.0";
    added.prefix_length = 24;
    s.routes.push_back(added);
    s.links[0].mtu = 1280;
  });
  os_.signal();
  EXPECT_EQ(next().type, EventType::kChanged);
  Event lost = next();
  ASSERT_EQ(lost.type, EventType::kPrimaryChanged);
  EXPECT_FALSE(lost.current_primary.has_value());
  os_.edit([](FakeOs::State& s) { s.fail_routes = 0; });
  markerChange("marker");
  expectMarker("marker");
  Event routes = next();
  ASSERT_EQ(routes.type, EventType::kRoutesChanged);
  ASSERT_EQ(routes.routes_added.size(), 1u);
  // Added routes are paired with the new snapshot.
  EXPECT_EQ(routes.routes_added[0].String(), "203.0.113.0/24 via 198.51.100.1 metric=0 on marker");
  EXPECT_TRUE(routes.routes_removed.empty());
  Event back = next();
  ASSERT_EQ(back.type, EventType::kPrimaryChanged);
  EXPECT_EQ(back.current_primary->id, "eth0");
}

// Added adapters and removed ones; a removed adapter's route still names it.
TEST_F(ManagerTest, AdapterComingAndGoing) {
  start();
  os_.edit([](FakeOs::State& s) {
    s.links.push_back(upLink(7, "halcyra0"));
    s.links.erase(s.links.begin() + 1);
    s.routes.pop_back();
  });
  os_.signal();
  Event added = next();
  EXPECT_EQ(added.type, EventType::kAdded);
  EXPECT_EQ(added.interface->id, "halcyra0");
  Event removed = next();
  EXPECT_EQ(removed.type, EventType::kRemoved);
  EXPECT_EQ(removed.interface->id, "wlan0");
  Event routes = next();
  ASSERT_EQ(routes.type, EventType::kRoutesChanged);
  ASSERT_EQ(routes.routes_removed.size(), 1u);
  EXPECT_EQ(routes.routes_removed[0].interface->id, "wlan0");
}

// Stopping while the channel is full ends the task without the remaining
// events, closes the channel and ends the subscription; reads go on working.
TEST_F(ManagerTest, StopWhileTheChannelIsFull) {
  makeManager();
  auto events = manager_->Start(stop_.get_token(), tasks_);
  ASSERT_TRUE(events.has_value());
  events_ = *events;
  os_.edit([](FakeOs::State& s) {
    for (int i = 10; i < 60; ++i) s.links.push_back(upLink(i, "dummy" + std::to_string(i)));
  });
  os_.signal();
  waitUntil([&] { return events_->size() == kEventChannelCapacity; });
  stop_.request_stop();
  tasks_.wait();
  EXPECT_TRUE(events_->closed());
  EXPECT_FALSE(os_.state().subscribed);
  std::size_t drained = 0;
  while (events_->tryReceive()) ++drained;
  EXPECT_EQ(drained, kEventChannelCapacity);
  // The refresh did not finish, so the picture is the one from before.
  EXPECT_EQ(manager_->Snapshot().size(), 2u);
  os_.signal();
  EXPECT_EQ(manager_->PrimaryInterface()->id, "eth0");
}

}  // namespace
}  // namespace wardend::network_interface
