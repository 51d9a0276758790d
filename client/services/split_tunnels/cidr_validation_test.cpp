/*
 * Pins the exact message validateCidr returns for each kind of mistake, and the text
 * canonicaliseIpv4 builds. Two tests walk a table and attach the row's name to a failure; the
 * other two cover very long input and the exactness of the duplicate check. The tested functions
 * keep no state, so the rows do not depend on each other.
 */
#include "client/services/split_tunnels/cidr_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

struct Case {
  const char* name;
  std::string text;
  // None means that the text may be added.
  std::optional<std::string> error;
};

// The order of the checks decides which message wins when several apply.
TEST(ValidateCidrTest, EachTextGetsTheFirstErrorOfTheFixedOrder) {
  const std::vector<std::string> listed = {"10.0.0.0/8", "fc00::/7"};
  // Far more digits than a long long can hold. The parser caps the value instead of failing, so
  // these rows expect the range message and not "Prefix must be a number."
  const std::string nines(50, '9');
  const std::vector<Case> cases = {
      {"empty", "", "Enter a CIDR."},
      {"canonical IPv4", "10.0.0.0/24", std::nullopt},
      {"whole IPv4 space in one host", "255.255.255.255/32", std::nullopt},
      {"shortest IPv4 prefix", "0.0.0.0/4", std::nullopt},
      {"host bits set", "10.0.0.1/24", "Has host bits set. Did you mean 10.0.0.0/24?"},
      {"host bits above a short prefix", "10.0.0.0/4", "Has host bits set. Did you mean 0.0.0.0/4?"},
      {"prefix above 32", "10.0.0.0/33", "IPv4 prefix must be 4-32."},
      {"prefix below 4", "10.0.0.0/3", "IPv4 prefix must be 4-32."},
      {"negative prefix", "10.0.0.0/-24", "IPv4 prefix must be 4-32."},
      {"50-digit prefix", "10.0.0.0/" + nines, "IPv4 prefix must be 4-32."},
      {"50-digit negative prefix", "10.0.0.0/-" + nines, "IPv4 prefix must be 4-32."},
      {"octet above 255", "256.0.0.0/8", "Invalid IPv4 address."},
      {"negative octet", "10.0.0.-1/8", "Invalid IPv4 address."},
      {"50-digit octet", nines + ".0.0.0/8", "Invalid IPv4 address."},
      {"letters as octets", "a.b.c.d/24", "Invalid IPv4 address."},
      {"empty octet", "10..0.0/8", "Invalid IPv4 address."},
      {"octet error before prefix error", "300.0.0.0/99", "Invalid IPv4 address."},
      {"Arabic-Indic octets", "\u0661\u0660.0.0.0/8", "Invalid IPv4 address."},
      {"leading zero in an octet", "010.0.0.0/8", "Has host bits set. Did you mean 10.0.0.0/8?"},
      {"leading zero in the prefix", "10.0.0.0/08", "Has host bits set. Did you mean 10.0.0.0/8?"},
      {"minus zero octet", "-0.0.0.0/8", "Has host bits set. Did you mean 0.0.0.0/8?"},
      {"no prefix", "10.0.0.0", "Format must be address/prefix."},
      {"two slashes", "1.2.3.4/24/5", "Format must be address/prefix."},
      {"blanks inside", "10.0.0.0 / 24", "Prefix must be a number."},
      {"prefix not a number", "10.0.0.0/x", "Prefix must be a number."},
      {"empty prefix", "10.0.0.0/", "Prefix must be a number."},
      {"only a slash", "/", "Prefix must be a number."},
      {"plus sign", "10.0.0.0/+8", "Prefix must be a number."},
      {"lone minus", "10.0.0.0/-", "Prefix must be a number."},
      {"hexadecimal prefix", "10.0.0.0/0x8", "Prefix must be a number."},
      {"trailing blank", "10.0.0.0/24 ", "Prefix must be a number."},
      {"Arabic-Indic prefix", "\u0661\u0660.\u0660.\u0660.\u0660/\u0668", "Prefix must be a number."},
      {"IPv6 prefix not a number", "::/x", "Prefix must be a number."},
      {"three octets", "10.0.0/24", "Address must be IPv4 or IPv6."},
      {"five octets", "10.0.0.0.0/8", "Address must be IPv4 or IPv6."},
      {"empty address", "/24", "Address must be IPv4 or IPv6."},
      {"name", "example.com/24", "Address must be IPv4 or IPv6."},
      {"IPv6", "fd00::/8", std::nullopt},
      {"IPv6 host route", "::1/128", std::nullopt},
      {"IPv6 prefix above 128", "fd00::/130", "IPv6 prefix must be 4-128."},
      {"IPv6 prefix below 4", "::/0", "IPv6 prefix must be 4-128."},
      {"IPv6 50-digit prefix", "fd00::/" + nines, "IPv6 prefix must be 4-128."},
      {"already listed", "10.0.0.0/8", "Already added."},
      {"already listed IPv6", "fc00::/7", "Already added."},
      {"NUL inside", std::string("10.0.0.0/24\0", 12), "Prefix must be a number."},
      {"bytes that are not UTF-8", "\xff\xfe/\x80", "Prefix must be a number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validateCidr(c.text, listed), c.error);
  }
}

TEST(ValidateCidrTest, AHugePasteIsRefusedWithAMessage) {
  // Each copy is 12 characters, so the loop stops after 834 copies with 10008 characters. Their
  // 834 slashes give 835 parts where exactly two are allowed.
  std::string paste;
  while (paste.size() < 10000) paste += "10.0.0.0/24 ";
  EXPECT_EQ(validateCidr(paste, {}), "Format must be address/prefix.");
  // Without a slash there is a single part, so the digits are never parsed as a number.
  EXPECT_EQ(validateCidr(std::string(10000, '1'), {}), "Format must be address/prefix.");
  // The address is valid here, so the check gets as far as the prefix, which is capped at the
  // largest int and falls out of range.
  EXPECT_EQ(validateCidr("1.2.3.4/" + std::string(10000, '7'), {}), "IPv4 prefix must be 4-32.");
}

TEST(ValidateCidrTest, ListedTextsAreComparedExactly) {
  // A trailing blank or another prefix length in the listed entry makes it a different text, so
  // neither entry blocks the new one.
  EXPECT_EQ(validateCidr("10.0.0.0/24", {"10.0.0.0/24 ", "10.0.0.0/25"}), std::nullopt);
  // IPv6 text is not brought to one form, so the same range in capitals passes as new.
  EXPECT_EQ(validateCidr("FD00::/8", {"fd00::/8"}), std::nullopt);
}

TEST(CanonicaliseIpv4Test, ClearsTheHostBitsBelowThePrefix) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 4> octets;
    int prefix;
    std::string canonical;
  };
  const std::vector<Row> rows = {
      {"class C", {10, 1, 2, 3}, 24, "10.1.2.0/24"},
      {"inside an octet", {192, 168, 1, 129}, 25, "192.168.1.128/25"},
      {"one bit", {255, 255, 255, 255}, 1, "128.0.0.0/1"},
      {"all bits", {255, 255, 255, 255}, 32, "255.255.255.255/32"},
      {"no bits", {255, 255, 255, 255}, 0, "0.0.0.0/0"},
      {"below zero keeps none", {10, 0, 0, 1}, -3, "0.0.0.0/-3"},
      {"above 32 keeps all", {10, 0, 0, 1}, 40, "10.0.0.1/40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(canonicaliseIpv4(row.octets, row.prefix), row.canonical);
  }
}

}  // namespace
}  // namespace app
