/*
 * Checks the interface comparisons on hand-built records, with no system interfaces involved. Most
 * tests copy a base record, alter chosen fields and compare the two, so whatever is reported can
 * come only from those edits. Field comparison is tested first, then whole lists, where order,
 * repeated IDs and the attached snapshot matter, and last the primary check and the event names.
 */
#include "service/network_interface/events.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace wardend::network_interface {
namespace {

// The base that tests alter. Fields not set here keep their defaults, and the index is the same
// for every record, so records are told apart by the ID.
NetworkInterface record(const char* id) {
  NetworkInterface iface;
  iface.id = id;
  iface.name = id;
  iface.display_name = id;
  iface.index = 3;
  iface.mtu = 1500;
  iface.is_up = true;
  iface.ip_addresses = {"192.0.2.10/24"};
  return iface;
}

std::vector<std::string> fieldNames(const std::vector<InterfaceChange>& changes) {
  std::vector<std::string> names;
  for (const auto& change : changes) names.push_back(change.field);
  return names;
}

// Every compared field that differs yields one change, in the fixed order.
TEST(DiffInterfaceTest, ListsChangedFieldsInOrder) {
  NetworkInterface a = record("eth0");
  NetworkInterface b = a;
  b.display_name = "Ethernet";
  b.name = "eth1";
  b.mac_address = "02:00:00:00:00:01";
  b.is_up = false;
  b.is_loopback = true;
  b.is_point_to_point = true;
  b.is_multicast = true;
  b.mtu = 1400;
  b.metric = 25;
  b.is_shell_visible = true;
  b.is_filter_iface = true;
  // Emptying a list counts as a change, just as filling one does on the next line.
  b.ip_addresses = {};
  b.dns_servers = {"192.0.2.53"};
  EXPECT_EQ(fieldNames(diffInterface(a, b)),
            (std::vector<std::string>{"DisplayName", "Name", "MACAddress", "IsUp", "IsLoopback", "IsPointToPoint",
                                      "IsMulticast", "MTU", "Metric", "IsShellVisible", "IsFilterIface",
                                      "IPAddresses", "DNSServers"}));
}

// Even a different ID goes unreported: diffInterface trusts its caller to pair the records, which
// diffSnapshots does by ID.
TEST(DiffInterfaceTest, NeverComparesIdentityFields) {
  NetworkInterface a = record("eth0");
  NetworkInterface b = a;
  b.id = "other";
  b.index = 99;
  b.luid = 99;
  b.guid = "{guid}";
  b.if_type = 71;
  b.oper_status = 2;
  EXPECT_TRUE(diffInterface(a, b).empty());
}

// Lists compare element by element, so a reordering is a change; values keep
// their own type and print as %v does.
TEST(DiffInterfaceTest, TaggedValuesAndListOrder) {
  NetworkInterface a = record("eth0");
  a.ip_addresses = {"192.0.2.10/24", "2001:db8::10/64"};
  NetworkInterface b = a;
  // The same two addresses, swapped.
  b.ip_addresses = {"2001:db8::10/64", "192.0.2.10/24"};
  b.is_up = false;
  b.mtu = 1280;
  b.metric = 7;
  auto changes = diffInterface(a, b);
  // Must be fatal, since the checks below index up to changes[3].
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].field, "IsUp");
  EXPECT_EQ(changes[0].old_value.toString(), "true");
  EXPECT_EQ(changes[0].new_value.toString(), "false");
  EXPECT_TRUE(std::holds_alternative<bool>(changes[0].new_value.value));
  EXPECT_EQ(changes[1].field, "MTU");
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(changes[1].new_value.value));
  EXPECT_EQ(changes[1].new_value.toString(), "1280");
  EXPECT_EQ(changes[2].field, "Metric");
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(changes[2].new_value.value));
  // The base record sets no metric, so the old value is the default 0.
  EXPECT_EQ(changes[2].old_value.toString(), "0");
  EXPECT_EQ(changes[3].field, "IPAddresses");
  EXPECT_EQ(changes[3].old_value.toString(), "[192.0.2.10/24 2001:db8::10/64]");
  EXPECT_EQ(changes[3].new_value.toString(), "[2001:db8::10/64 192.0.2.10/24]");
}

TEST(DiffSnapshotsTest, AddedAndChangedComeBeforeRemoved) {
  NetworkInterface kept = record("eth0");
  NetworkInterface changed = kept;
  changed.ip_addresses = {"192.0.2.11/24"};
  NetworkInterface gone = record("wlan0");
  NetworkInterface fresh = record("halcyra0");
  // The vanished interface is placed first in the old list, so its event coming last is due to the
  // two passes and not to the input order.
  std::vector<NetworkInterface> before{gone, kept};
  std::vector<NetworkInterface> after{changed, fresh};
  auto events = diffSnapshots(before, after);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].type, EventType::kRemoved);
  EXPECT_EQ(events[2].interface->id, "wlan0");
  std::vector<EventType> first_two{events[0].type, events[1].type};
  // Sorting by enumerator value accepts the first two events in either order; only their place
  // before the removal is fixed.
  std::ranges::sort(first_two);
  EXPECT_EQ(first_two, (std::vector<EventType>{EventType::kAdded, EventType::kChanged}));
  for (const Event& event : events) {
    SCOPED_TRACE(std::string(eventTypeName(event.type)));
    // Holds for the removal as well: its snapshot is the new list, without wlan0.
    EXPECT_EQ(event.snapshot, after);
    if (event.type == EventType::kChanged) {
      EXPECT_EQ(event.interface->ip_addresses, changed.ip_addresses);
      EXPECT_EQ(fieldNames(event.interface_changes), std::vector<std::string>{"IPAddresses"});
    } else {
      EXPECT_TRUE(event.interface_changes.empty());
    }
  }
}

TEST(DiffSnapshotsTest, IdenticalSnapshotsGiveNothing) {
  std::vector<NetworkInterface> list{record("eth0"), record("wlan0")};
  EXPECT_TRUE(diffSnapshots(list, list).empty());
  EXPECT_TRUE(diffSnapshots({}, {}).empty());
}

// A later record with a repeated ID replaces the earlier one.
TEST(DiffSnapshotsTest, RepeatedIDKeepsTheLastRecord) {
  NetworkInterface first = record("eth0");
  NetworkInterface last = first;
  last.mtu = 9000;
  // The old MTU is 1500 and the new list has 1500, then 9000. Only the 9000 record is compared,
  // giving one change rather than none or two.
  auto events = diffSnapshots({first}, {first, last});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EventType::kChanged);
  EXPECT_EQ(events[0].interface->mtu, 9000);
  // The same rule on the old side: the last record has MTU 1500, equal to the new one, and the
  // earlier 9000 is ignored.
  EXPECT_TRUE(diffSnapshots({last, first}, {first}).empty());
}

TEST(SamePrimaryTest, ComparesByID) {
  NetworkInterface a = record("eth0");
  NetworkInterface a_changed = a;
  a_changed.mtu = 1280;
  EXPECT_TRUE(samePrimary(std::nullopt, std::nullopt));
  EXPECT_FALSE(samePrimary(a, std::nullopt));
  EXPECT_FALSE(samePrimary(std::nullopt, a));
  // A primary whose MTU changed is still the same primary; such a change is for diffInterface to
  // report.
  EXPECT_TRUE(samePrimary(a, a_changed));
  EXPECT_FALSE(samePrimary(a, record("wlan0")));
}

// A new enumerator needs a line here and a case in eventTypeName, which otherwise answers
// "unknown" for it.
TEST(EventTypeTest, Names) {
  EXPECT_EQ(eventTypeName(EventType::kInitialSnapshot), "initial_snapshot");
  EXPECT_EQ(eventTypeName(EventType::kAdded), "added");
  EXPECT_EQ(eventTypeName(EventType::kChanged), "changed");
  EXPECT_EQ(eventTypeName(EventType::kRemoved), "removed");
  EXPECT_EQ(eventTypeName(EventType::kRoutesChanged), "routes_changed");
  EXPECT_EQ(eventTypeName(EventType::kPrimaryChanged), "primary_changed");
}

}  // namespace
}  // namespace wardend::network_interface
