// The IPv6 block as a change of a tunnel session, and the clean-up of what
// earlier runs left, over the fake of the IPv6 seam.
#include "service/core/ipv6_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "service/core/fake_storage.h"
#include "service/core/saved_state.h"
#include "service/core/test_support.h"
#include "service/network_interface/fake_os.h"

namespace wardend::core {
namespace {

using namespace testing;
using network_interface::testing::FakeIPv6;
namespace ni = network_interface;

// The teardown's two clean-ups, as it runs them.
void liftLeftoverIPv6Blocks(FakeIPv6& os) {
  // undoLeftovers writes the ERROR lines the tests below expect; the functions it is given only
  // return their errors.
  undoLeftovers(leftoverIPv6Blocks(os), [&](const std::string& name) { return liftLeftoverIPv6Block(os, name); });
}
void restoreIPv6WhereTurnedOff(FakeIPv6& os, OsStorage& storage) {
  undoLeftovers(interfacesWithIPv6TurnedOff(storage),
                [&](const std::string& name) { return restoreIPv6TurnedOff(os, storage, name); });
}

// The two names differ on purpose. The block and the network_interface errors must use "eth0",
// while the supervisor's lines must use "Office LAN", so a mix-up of the two shows in the expected
// strings.
ni::NetworkInterface uplink() {
  ni::NetworkInterface iface;
  iface.name = "eth0";
  iface.display_name = "Office LAN";
  return iface;
}

class IPv6BlockTest : public ::testing::Test {
 protected:
  // Compares whole lines, level prefix included: "INFO supervisor: ..." does not match the same
  // text logged as ERROR.
  bool logged(const std::string& line) {
    const auto lines = logs_.capture().lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  LogScope logs_;
  // Must stay above programdata_, whose initializer calls dir_.path(); members are built in
  // declaration order.
  TempDir dir_;
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
  FakeIPv6 os_;
  FakeStorage storage_;
};

TEST_F(IPv6BlockTest, SessionAppliesTheBlockAndItsRevertLiftsIt) {
  os_.edit([](FakeIPv6::State& s) {
    s.kernel_on["eth0"] = true;
    // A block on another link is there before the session starts, so the test can tell "removes
    // eth0" from "empties the list".
    s.blocked = {"wlan0"};
  });
  TunnelSession session;
  ASSERT_TRUE(session.apply(std::make_unique<Ipv6Block>(os_, uplink())).has_value());
  EXPECT_EQ(os_.state().blocked, (std::vector<std::string>{"wlan0", "eth0"}));
  EXPECT_NE(session.find<Ipv6Block>(), nullptr);

  EXPECT_TRUE(session.revertAll().empty());
  EXPECT_EQ(os_.state().blocked, (std::vector<std::string>{"wlan0"})) << "another link's block is not ours to lift";
  EXPECT_TRUE(session.empty());
  EXPECT_EQ(logs_.capture().lines(), (std::vector<std::string>{
                                          "INFO supervisor: disabling IPv6 binding on \"Office LAN\"",
                                          "INFO supervisor: re-enabling IPv6 binding on \"Office LAN\"",
                                      }));
}

TEST_F(IPv6BlockTest, BlockThatCannotBeWrittenFailsTheApplyAndIsNotKept) {
  // With this errno set, writing the block fails, so the session gets an error from apply and must
  // not keep the change.
  os_.edit([](FakeIPv6::State& s) { s.fail_set = EPERM; });
  TunnelSession session;
  auto applied = session.apply(std::make_unique<Ipv6Block>(os_, uplink()));
  ASSERT_FALSE(applied.has_value());
  // No "supervisor:" prefix appears, since Ipv6Block::apply passes the error through as it is and
  // TunnelSession::apply returns it unchanged.
  EXPECT_EQ(applied.error().message(),
            "network_interface: disable IPv6 on \"eth0\": write the block: operation not permitted");
  // The error can still be classified as a permission error after the text has been wrapped around
  // it.
  EXPECT_TRUE(common::isPermission(applied.error()));
  EXPECT_TRUE(session.empty());
  EXPECT_TRUE(os_.state().blocked.empty());
}

TEST_F(IPv6BlockTest, FailedRevertIsLoggedAndLeavesTheBlockForTheNextTeardown) {
  TunnelSession session;
  ASSERT_TRUE(session.apply(std::make_unique<Ipv6Block>(os_, uplink())).has_value());
  // Set only after the apply has succeeded, so that the revert is the step that fails.
  os_.edit([](FakeIPv6::State& s) { s.fail_set = EBUSY; });
  const auto failures = session.revertAll();
  ASSERT_EQ(failures.size(), 1u);
  // Three layers in one message: revertInto adds "revert IPv6 block on ...", Ipv6Block::revert
  // adds "supervisor: failed ...", and the rest comes from the network_interface call.
  EXPECT_EQ(failures[0].message(),
            "revert IPv6 block on \"Office LAN\": supervisor: failed to re-enable IPv6 binding on \"Office LAN\": "
            "network_interface: enable IPv6 on \"eth0\": write the block: device or resource busy");
  // The logged line lacks the "revert ..." part, because Ipv6Block::revert logs before revertInto
  // wraps the error.
  EXPECT_TRUE(logged("ERROR supervisor: failed to re-enable IPv6 binding on \"Office LAN\": network_interface: "
                     "enable IPv6 on \"eth0\": write the block: device or resource busy"));
  // revertAll has dropped the change although its revert failed, so from here on only the leftover
  // clean-up can lift this block.
  EXPECT_EQ(os_.state().blocked, (std::vector<std::string>{"eth0"}));

  // With the fault gone, the clean-up finds eth0 in the kernel's block itself and needs nothing
  // from the old session.
  os_.edit([](FakeIPv6::State& s) { s.fail_set = 0; });
  liftLeftoverIPv6Blocks(os_);
  EXPECT_TRUE(os_.state().blocked.empty());
}

TEST_F(IPv6BlockTest, LeftoverBlocksAreLiftedEachWithItsOwnLines) {
  // One case of the clean-up: `fail_set` and `fail_blocked` are the errno values for writing and
  // listing the block, 0 for no failure; `left` is what stays blocked and `lines` is the complete
  // log in order.
  struct Row {
    const char* name;
    int fail_set;
    int fail_blocked;
    std::vector<std::string> left;
    std::vector<std::string> lines;
  };
  // Both links start out blocked in each row. The second row shows that a failure on eth0 does not
  // keep wlan0 from being tried, and that each ERROR follows its own INFO line. In the third the
  // list cannot be read, so no link is tried and one line is logged.
  const Row rows[] = {
      {"all lifted", 0, 0, {}, {"INFO supervisor: re-enabling IPv6 binding on \"eth0\"",
                                "INFO supervisor: re-enabling IPv6 binding on \"wlan0\""}},
      {"the block cannot be written", EPERM, 0, {"eth0", "wlan0"},
       {"INFO supervisor: re-enabling IPv6 binding on \"eth0\"",
        "ERROR supervisor: defensive IPv6 re-enable on \"eth0\" failed: network_interface: enable IPv6 on \"eth0\": "
        "write the block: operation not permitted",
        "INFO supervisor: re-enabling IPv6 binding on \"wlan0\"",
        "ERROR supervisor: defensive IPv6 re-enable on \"wlan0\" failed: network_interface: enable IPv6 on "
        "\"wlan0\": write the block: operation not permitted"}},
      {"the block cannot be read", 0, EIO, {"eth0", "wlan0"},
       {"ERROR supervisor: could not read which links IPv6 is blocked on: list the block: input/output error"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A capture and a fake of its own for each row keep one row's lines and faults out of the
    // next, which the exact comparison of `lines` depends on.
    LogScope logs;
    FakeIPv6 os;
    os.edit([&](FakeIPv6::State& s) {
      s.blocked = {"eth0", "wlan0"};
      s.fail_set = row.fail_set;
      s.fail_blocked = row.fail_blocked;
    });
    liftLeftoverIPv6Blocks(os);
    EXPECT_EQ(os.state().blocked, row.left);
    EXPECT_EQ(logs.capture().lines(), row.lines);
  }
}

// What a version that switched IPv6 off with disable_ipv6 recorded is
// switched back on, and nothing else: the administrator's own off stays.
TEST_F(IPv6BlockTest, InterfacesRecordedByAnEarlierVersionGetIPv6BackAndAreForgotten) {
  // adm0 is off in the kernel but is not recorded below, so it stands for a setting the service
  // did not make and must leave alone.
  os_.edit([](FakeIPv6::State& s) {
    s.kernel_on = {{"eth0", false}, {"adm0", false}};
  });
  // gone0 is recorded but missing from kernel_on: an interface that has disappeared since it was
  // written down.
  for (const char* name : {"eth0", "gone0"}) {
    ASSERT_TRUE(recordChangedInterface(storage_, ChangedSetting::ipv6Off, name).has_value());
  }
  restoreIPv6WhereTurnedOff(os_, storage_);
  // The switch is tried for gone0 too; its absence is learned from that attempt, not checked
  // beforehand.
  EXPECT_EQ(os_.state().cleared, (std::vector<std::string>{"eth0", "gone0"}));
  EXPECT_TRUE(os_.state().kernel_on.at("eth0"));
  EXPECT_FALSE(os_.state().kernel_on.at("adm0"));
  auto left = retrieveChangedInterfaces(storage_, ChangedSetting::ipv6Off);
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty()) << "an interface that is gone has lost the setting with it";
  EXPECT_TRUE(logged("INFO supervisor: re-enabling IPv6 binding on \"eth0\""));

  // A switch that cannot be written keeps its name for the next teardown.
  ASSERT_TRUE(recordChangedInterface(storage_, ChangedSetting::ipv6Off, "eth0").has_value());
  // EACCES is not a "not found" error, so restoreIPv6TurnedOff returns before it reaches the step
  // that forgets the name.
  os_.edit([](FakeIPv6::State& s) { s.fail_clear = EACCES; });
  restoreIPv6WhereTurnedOff(os_, storage_);
  EXPECT_TRUE(logged("ERROR supervisor: failed to re-enable IPv6 binding on \"eth0\": write disable_ipv6: "
                     "permission denied"));
  left = retrieveChangedInterfaces(storage_, ChangedSetting::ipv6Off);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, std::vector<std::string>{"eth0"});
}

}  // namespace
}  // namespace wardend::core
