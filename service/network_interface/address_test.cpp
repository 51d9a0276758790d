/*
 * Turns address and prefix text into values and back and compares them with expected results. The
 * accepting table checks both the family and the printed form, which often differs from the input.
 * The remaining tests cover refused text, an address that was never set and prefix lengths at the
 * limit of each family.
 */
#include "service/network_interface/address.h"

#include <gtest/gtest.h>

namespace wardend::network_interface {
namespace {

// Parsing then printing gives the canonical text of each family.
TEST(AddressTest, PrintsCanonicalForms) {
  struct Row {
    const char* name;
    const char* input;
    const char* text;
    std::uint16_t family;
  };
  const Row rows[] = {
      {"dotted IPv4", "192.0.2.1", "192.0.2.1", kFamilyIPv4},
      {"IPv4 zero", "0.0.0.0", "0.0.0.0", kFamilyIPv4},
      {"IPv6 unspecified", "::", "::", kFamilyIPv6},
      {"IPv6 loopback", "::1", "::1", kFamilyIPv6},
      {"leading zeros and upper case dropped", "2001:0DB8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1",
       kFamilyIPv6},
      {"longest zero run compressed", "2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::", kFamilyIPv6},
      {"first run wins a tie", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", kFamilyIPv6},
      {"single zero group kept", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", kFamilyIPv6},
      {"trailing zeros", "fe80::", "fe80::", kFamilyIPv6},
      {"IPv4-mapped", "::ffff:192.0.2.7", "::ffff:192.0.2.7", kFamilyIPv6},
      {"embedded IPv4 elsewhere prints as hex", "2001:db8::192.0.2.1", "2001:db8::c000:201", kFamilyIPv6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto addr = parseAddress(row.input);
    // A failed parse ends the whole test here, because the checks below dereference the result.
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(addr->family, row.family);
    EXPECT_EQ(addr->toString(), row.text);
  }
}

// Malformed texts, including zones, are rejected rather than guessed at.
TEST(AddressTest, RejectsMalformedText) {
  // 256 is one above what an octet holds, and 1:2:3:4:5:6:7::8:9 writes nine groups where an
  // address has eight.
  const char* rows[] = {"",        "1.2.3",     "256.1.1.1", "01.2.3.4",          "1.2.3.4.5",  "1::2::3",
                        ":1::",    "1::2:",     "12345::",   "1:2:3:4:5:6:7:8:9", "fe80::1%eth0", "::ffff:1.2.3",
                        "g::1",    "1:2:3:4:5:6:7::8:9"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseAddress(text).has_value());
  }
}

TEST(AddressTest, UnsetAddressIsInvalid) {
  IpAddress unset;
  EXPECT_FALSE(unset.valid());
  // SetDNSServers prints this text when it refuses such an address.
  EXPECT_EQ(unset.toString(), "invalid IP");
  EXPECT_FALSE(unset.isUnspecified());
  EXPECT_TRUE(parseAddress("::")->isUnspecified());
  EXPECT_FALSE(parseAddress("192.0.2.1")->isUnspecified());
}

// A prefix length must fit its family.
TEST(AddressTest, ParsesPrefixes) {
  auto v4 = parsePrefix("203.0.113.10/32");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->toString(), "203.0.113.10/32");
  auto v6 = parsePrefix("2001:db8::/32");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->length, 32);
  // One past the longest length of each family: 32 bits for IPv4, 128 for IPv6.
  EXPECT_FALSE(parsePrefix("192.0.2.0/33").has_value());
  EXPECT_FALSE(parsePrefix("2001:db8::/129").has_value());
  // A bare address is not read as a full-length prefix.
  EXPECT_FALSE(parsePrefix("192.0.2.0").has_value());
  EXPECT_FALSE(parsePrefix("192.0.2.0/").has_value());
  EXPECT_FALSE(parsePrefix("192.0.2.0/8x").has_value());
}

}  // namespace
}  // namespace wardend::network_interface
