// The IPv6 binding operations over a fake of the seam: what counts as bound,
// how the block is changed, and the errors; and the system backend refusing
// names it cannot use before touching the system.
#include "service/network_interface/ipv6_binding.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/format.h"
#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::FakeIPv6;

// The question's error alone, so the table holds questions and changes alike.
common::Status stateOf(FakeIPv6& os, const NetworkInterface& iface) {
  auto bound = IsIPv6Bound(os, iface);
  if (!bound) return common::fail(bound.error());
  return common::ok();
}

// The name and display name differ on purpose: blocked lists and error texts that show "eth0"
// prove the operations key on the name, since "Office LAN" would appear otherwise.
NetworkInterface named(const std::string& name) {
  NetworkInterface iface;
  iface.name = name;
  iface.display_name = "Office LAN";
  return iface;
}

// Bound needs both conditions at once. With the kernel on and {"wlan0", "eth0"} blocked, eth0 is
// unbound; with only {"wlan0"} blocked it stays bound. A kernel switch that is off is a successful
// answer of false, not an error.
TEST(IPv6BindingTest, BoundOnlyWhenTheKernelRunsIPv6AndNoBlockCoversTheLink) {
  struct Row {
    const char* name;
    bool kernel_on;
    std::vector<std::string> blocked;
    bool bound;
  };
  const Row rows[] = {
      {"IPv6 on, no block", true, {}, true},
      {"IPv6 on, another link blocked", true, {"wlan0"}, true},
      {"IPv6 on, blocked", true, {"wlan0", "eth0"}, false},
      {"switched off by the administrator", false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeIPv6 os;
    os.edit([&](FakeIPv6::State& s) {
      s.kernel_on["eth0"] = row.kernel_on;
      s.blocked = row.blocked;
    });
    auto bound = IsIPv6Bound(os, named("eth0"));
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    EXPECT_EQ(*bound, row.bound);
  }
}

// The fake's `sets` counter tells a skipped write from a repeated one: the first disable makes it
// 1 and the second leaves it there, then the first enable makes it 2 and the second leaves it
// there.
TEST(IPv6BindingTest, DisableAndEnableChangeOnlyTheirLinkAndOnlyWhenNeeded) {
  FakeIPv6 os;
  // No kernel_on entry is given for eth0, so both changes have to succeed without a known kernel
  // state, although the state query fails in that situation.
  os.edit([](FakeIPv6::State& s) { s.blocked = {"wlan0"}; });
  ASSERT_TRUE(DisableIPv6Binding(os, named("eth0")).has_value());
  // The comparison is order-sensitive: the new link goes after those already blocked, and wlan0
  // must survive the rewrite of the whole list.
  EXPECT_EQ(os.state().blocked, (std::vector<std::string>{"wlan0", "eth0"}));
  ASSERT_TRUE(DisableIPv6Binding(os, named("eth0")).has_value());
  EXPECT_EQ(os.state().sets, 1) << "a link already blocked is not written again";

  ASSERT_TRUE(EnableIPv6Binding(os, named("eth0")).has_value());
  EXPECT_EQ(os.state().blocked, (std::vector<std::string>{"wlan0"}));
  ASSERT_TRUE(EnableIPv6Binding(os, named("eth0")).has_value());
  EXPECT_EQ(os.state().sets, 2) << "a link not blocked is not written";
  ASSERT_TRUE(EnableIPv6Binding(os, named("wlan0")).has_value());
  EXPECT_TRUE(os.state().blocked.empty());
}

TEST(IPv6BindingTest, FailuresNameTheOperationAndTheLinkAndKeepTheCause) {
  struct Row {
    const char* name;
    std::function<void(FakeIPv6::State&)> setup;
    std::function<common::Status(FakeIPv6&)> op;
    std::string message;
  };
  // Each message is compared whole: the operation with the quoted link first, then the failing
  // step, then the errno text.
  const Row rows[] = {
      {"state of a missing link", [](FakeIPv6::State&) {},
       [](FakeIPv6& os) { return stateOf(os, named("eth0")); },
       "network_interface: read IPv6 state of \"eth0\": open disable_ipv6 of eth0: no such file or directory"},
      {"state with the block unreadable",
       [](FakeIPv6::State& s) {
         // The kernel state has to read as on for the query to get as far as the block; without
         // this entry it would fail like the missing link in the row above.
         s.kernel_on["eth0"] = true;
         s.fail_blocked = EPERM;
       },
       [](FakeIPv6& os) { return stateOf(os, named("eth0")); },
       "network_interface: read IPv6 state of \"eth0\": list the block: operation not permitted"},
      {"disable with the block unwritable", [](FakeIPv6::State& s) { s.fail_set = ENOBUFS; },
       [](FakeIPv6& os) { return DisableIPv6Binding(os, named("eth0")); },
       "network_interface: disable IPv6 on \"eth0\": write the block: no buffer space available"},
      {"enable with the block unreadable", [](FakeIPv6::State& s) { s.fail_blocked = EIO; },
       [](FakeIPv6& os) { return EnableIPv6Binding(os, named("eth0")); },
       "network_interface: enable IPv6 on \"eth0\": list the block: input/output error"},
      {"enable with the block unwritable",
       [](FakeIPv6::State& s) {
         // Enabling a link that is not blocked writes nothing, so eth0 must be listed for the
         // write failure to be reached.
         s.blocked = {"eth0"};
         s.fail_set = EPERM;
       },
       [](FakeIPv6& os) { return EnableIPv6Binding(os, named("eth0")); },
       "network_interface: enable IPv6 on \"eth0\": write the block: operation not permitted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeIPv6 os;
    os.edit(row.setup);
    auto status = row.op(os);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), row.message);
    // The errno must still be reachable beneath the added text, so callers can classify the cause
    // without parsing the message.
    EXPECT_NE(status.error().rootErrno(), 0);
  }
}

TEST(IPv6BindingTest, RecordWithoutNameIsRefusedBeforeTheSystemIsAsked) {
  FakeIPv6 os;
  // This failure acts as a tripwire: if an operation listed the block before checking the name,
  // its error would carry the I/O text instead of the expected one.
  os.edit([](FakeIPv6::State& s) { s.fail_blocked = EIO; });
  NetworkInterface unnamed;
  unnamed.display_name = "Office LAN";
  auto bound = IsIPv6Bound(os, unnamed);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().message(), "adapter has no GUID; cannot resolve device path");
  for (auto* op : {&DisableIPv6Binding, &EnableIPv6Binding}) {
    auto changed = op(os, unnamed);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "adapter has no usable identifier");
  }
  EXPECT_EQ(os.state().sets, 0);
}

// Runs against the real backend yet needs no root, because the name check returns before a sysctl
// path is opened or an nftables context is created.
TEST(IPv6BindingTest, SystemBackendRefusesNamesItCannotUse) {
  auto os = makeSystemIPv6();
  // The cases cover path components with a special meaning, a slash, a quote that would end the
  // nftables string, a space, and length: the last name has 17 characters where 15 are allowed.
  for (const char* name : {"..", ".", "all/../eth0", "eth\"0", "eth 0", "a-name-too-long-0"}) {
    SCOPED_TRACE(name);
    const std::string want = std::string("network_interface: invalid interface name ") + common::sprintf("%q", name);
    auto read = os->kernelIPv6On(name);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), want);
    EXPECT_TRUE(read.error().is(common::ErrorKind::kInvalid));
    auto cleared = os->clearKernelIPv6Off(name);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().message(), want);
    // The valid eth0 comes first to show that one bad name rejects the whole list: names are
    // checked while the text is being built, and nothing runs until all have passed.
    auto set = os->setBlockedLinks({"eth0", name});
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(), want);
  }
}

}  // namespace
}  // namespace wardend::network_interface
