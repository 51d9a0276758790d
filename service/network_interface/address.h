// IP addresses and prefixes as the network layer prints and compares them:
// IPv4 in dotted decimal, IPv6 in the RFC 5952 form without a zone. The family
// numbers are 2 (IPv4) and 23 (IPv6) on every platform, so route keys and
// their order are the same everywhere. Plain values; pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wardend::network_interface {

inline constexpr std::uint16_t kFamilyIPv4 = 2;
inline constexpr std::uint16_t kFamilyIPv6 = 23;

struct IpAddress {
  std::uint16_t family = 0;  // 0: unset, and so invalid
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  bool valid() const { return family == kFamilyIPv4 || family == kFamilyIPv6; }
  bool is4() const { return family == kFamilyIPv4; }
  bool isUnspecified() const;
  // "invalid IP" for an unset address.
  std::string toString() const;
  bool operator==(const IpAddress&) const = default;
};

// Accepts dotted IPv4 and any RFC 4291 text form of IPv6 (no zone).
std::optional<IpAddress> parseAddress(std::string_view text);

struct Prefix {
  IpAddress address;
  std::uint8_t length = 0;
  // "address/length".
  std::string toString() const;
  bool operator==(const Prefix&) const = default;
};

// "address/length"; the length must fit the family.
std::optional<Prefix> parsePrefix(std::string_view text);

}  // namespace wardend::network_interface
