/*
 * Checks the MAC and SSID lookups against FakeOs, along with the exact text they produce. The
 * formatting tests pin the shape of a row and the limits on rows and bytes, and the lookup tests
 * then build on that shape for their expected reasons. Each case fills a fake through edit(), so
 * no real neighbour table or wireless device is read.
 */
#include "service/network_interface/gateway_identity.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::FakeOs;

// The row's family is taken from the parsed address, because the fake filters on that field. The
// text must be a valid address.
NeighbourRow neighbour(const char* ip, std::vector<std::uint8_t> mac, std::uint32_t state) {
  NeighbourRow row;
  row.address = *parseAddress(ip);
  row.family = row.address.family;
  row.link_index = 2;
  row.hardware_address = std::move(mac);
  row.state = state;
  return row;
}

const std::vector<std::uint8_t> kMac{0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};

TEST(FormatMACTest, LowerHexJoinedByColons) {
  EXPECT_EQ(formatMAC(kMac), "00:11:22:aa:bb:cc");
  EXPECT_EQ(formatMAC({}), "");
  EXPECT_EQ(formatMAC({0xff}), "ff");
}

// Twenty rows give twelve bracketed rows and the count of the rest.
TEST(SummariseNeighboursTest, ShowsTwelveRowsAndTheRest) {
  std::vector<NeighbourRow> rows;
  for (int i = 0; i < 20; ++i) {
    rows.push_back(neighbour(("192.0.2." + std::to_string(i)).c_str(), kMac, 2));
  }
  std::string summary = summariseNeighbours(rows);
  EXPECT_TRUE(summary.starts_with("[fam=2 192.0.2.0 mac=00:11:22:aa:bb:cc state=2]; [fam=2 192.0.2.1 "))
      << summary;
  EXPECT_TRUE(summary.ends_with("[fam=2 192.0.2.11 mac=00:11:22:aa:bb:cc state=2]; ... 8 more")) << summary;
  // Each row contributes exactly one opening bracket, so counting them counts the rows shown.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '['), 12);
}

TEST(SummariseNeighboursTest, UnparsedAddressAndMissingMAC) {
  NeighbourRow odd;
  odd.family = 7;
  odd.state = 64;
  // Forty bytes exceed the limit of 32, so the expected text below holds only 32 of them.
  std::vector<std::uint8_t> long_mac(40, 0xab);
  NeighbourRow wide = neighbour("2001:db8::1", long_mac, 128);
  std::string summary = summariseNeighbours({odd, wide});
  EXPECT_EQ(summary, "[fam=7 <unparsed> mac=<none> state=64]; [fam=23 2001:db8::1 mac=" +
                         formatMAC(std::vector<std::uint8_t>(32, 0xab)) + " state=128]");
  EXPECT_EQ(summariseNeighbours({}), "");
}

TEST(LookupMACTest, ReasonsAndResults) {
  auto summary_of = [](std::vector<NeighbourRow> rows) { return summariseNeighbours(rows); };
  std::vector<NeighbourRow> table{neighbour("192.0.2.5", kMac, 0x02), neighbour("192.0.2.1", {}, 0x01),
                                  neighbour("192.0.2.1", kMac, 0x80), neighbour("192.0.2.7", kMac, 0x04)};
  struct Row {
    const char* name;
    std::vector<NeighbourRow> rows;
    int fail;
    IpAddress ip;
    std::string mac;
    std::string reason;
  };
  const Row rows[] = {
      {"unset address", table, 0, IpAddress{}, "", "ip is invalid"},
      {"table read fails", table, EPERM, *parseAddress("192.0.2.1"), "",
       "neighbour table read failed: RTM_GETNEIGH: " + common::errnoText(EPERM)},
      {"empty table", {}, 0, *parseAddress("192.0.2.1"), "", "neighbour table is empty"},
      {"stale row still gives its MAC", table, 0, *parseAddress("192.0.2.7"), "00:11:22:aa:bb:cc", ""},
      {"the first matching row decides", table, 0, *parseAddress("192.0.2.1"), "",
       "matched entry for 192.0.2.1 has PhysicalAddressLength=0 (state=1)"},
      {"no matching row", table, 0, *parseAddress("192.0.2.99"), "",
       "no entry for 192.0.2.99 in neighbour table (4 rows scanned: " + summary_of(table) + ")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOs os;
    // A fail value of 0 lets the read succeed; otherwise it is the errno the fake returns.
    os.edit([&](FakeOs::State& s) {
      s.neighbours = row.rows;
      s.fail_neighbours = row.fail;
    });
    MACLookup result = LookupMACForIPWithReason(os, row.ip);
    EXPECT_EQ(result.mac, row.mac);
    EXPECT_EQ(result.reason, row.reason);
    // Exactly one of the two fields may be filled, which holds when their emptiness differs.
    EXPECT_NE(result.mac.empty(), result.reason.empty());
  }
}

// The table of the address's own family is asked for.
TEST(LookupMACTest, ReadsTheAddressFamily) {
  FakeOs os;
  os.edit([](FakeOs::State& s) { s.neighbours = {neighbour("fe80::1", kMac, 0x80)}; });
  EXPECT_EQ(LookupMACForIPWithReason(os, *parseAddress("fe80::1")).mac, "00:11:22:aa:bb:cc");
  // The only row is IPv6, so the IPv4 read comes back with no rows and the reason is an empty
  // table, not a missing entry.
  EXPECT_EQ(LookupMACForIPWithReason(os, *parseAddress("192.0.2.1")).reason, "neighbour table is empty");
  // One entry for each lookup, in order, also shows that a lookup reads the table once.
  EXPECT_EQ(os.state().neighbour_families, (std::vector<std::uint16_t>{kFamilyIPv6, kFamilyIPv4}));
}

TEST(SSIDTest, EmptyOnAnyProblem) {
  FakeOs os;
  os.edit([](FakeOs::State& s) {
    // The two long names sit on either side of the limit: 32 bytes are accepted and 33 refused.
    // There is no entry for eth0, so the fake fails that call, and the empty name returns before
    // the OS is asked.
    s.ssids = {{"wlan0", "Cafe Wi-Fi"},
               {"wlan1", ""},
               {"wlan2", std::string(33, 'x')},
               {"wlan3", std::string(32, 'y')}};
  });
  EXPECT_EQ(SSIDForInterfaceGUID(os, "wlan0"), "Cafe Wi-Fi");
  EXPECT_EQ(SSIDForInterfaceGUID(os, "wlan1"), "");
  EXPECT_EQ(SSIDForInterfaceGUID(os, "wlan2"), "");
  EXPECT_EQ(SSIDForInterfaceGUID(os, "wlan3"), std::string(32, 'y'));
  EXPECT_EQ(SSIDForInterfaceGUID(os, "eth0"), "");
  EXPECT_EQ(SSIDForInterfaceGUID(os, ""), "");
}

}  // namespace
}  // namespace wardend::network_interface
