/*
 * Splits the typed text at the slash, parses the prefix, then splits the address at its dots; four
 * parts select the IPv4 checks, anything else needs a colon to pass as IPv6. IPv4 numbers are
 * written back as text and compared with the input, so a different spelling is refused with the
 * canonical one as the suggestion. The listed ranges are searched last, so a malformed text gets
 * its own error first.
 */
#include "client/services/split_tunnels/cidr_validation.h"

#include <algorithm>
#include <limits>

namespace app {
namespace {

// ASCII digits with at most a leading minus. Values beyond the int range are
// kept at its ends, so a 50-digit number is simply out of every range.
std::optional<int> parseInteger(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // One above the largest int, so that a negated magnitude can still reach the smallest int.
  // Capping at each digit keeps the next step near 21 billion at most, far inside long long.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
  long long magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    // The rest after the last separator is a part too, even when empty: "/24" gives "" and "24",
    // and an empty text gives one empty part.
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string canonicaliseIpv4(const std::array<std::uint8_t, 4>& octets, int prefix) {
  std::uint32_t value = 0;
  for (std::uint8_t octet : octets) value = (value << 8) | octet;
  std::uint32_t mask = 0;
  // Shifting a 32-bit value by 32 is undefined, so the ends are handled apart. Prefix 25 shifts by
  // 7 and gives 0xffffff80, which turns a last octet of 129 into 128.
  if (prefix >= 32) {
    mask = 0xffffffffu;
  } else if (prefix > 0) {
    mask = 0xffffffffu << (32 - prefix);
  }
  value &= mask;
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xff) + "." +
         std::to_string((value >> 8) & 0xff) + "." + std::to_string(value & 0xff) + "/" + std::to_string(prefix);
}

std::optional<std::string> validateCidr(std::string_view text, const std::vector<std::string>& existing) {
  if (text.empty()) return "Enter a CIDR.";
  const auto halves = split(text, '/');
  if (halves.size() != 2) return "Format must be address/prefix.";
  const std::string_view address = halves[0];
  const auto prefix = parseInteger(halves[1]);
  if (!prefix) return "Prefix must be a number.";

  const auto parts = split(address, '.');
  if (parts.size() == 4) {
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto octet = parseInteger(parts[i]);
      if (!octet || *octet < 0 || *octet > 255) return "Invalid IPv4 address.";
      octets[i] = static_cast<std::uint8_t>(*octet);
    }
    if (*prefix < 4 || *prefix > 32) return "IPv4 prefix must be 4-32.";
    // Also catches leading zeros and a minus zero, which parse to the same values.
    const std::string canonical = canonicaliseIpv4(octets, *prefix);
    if (canonical != text) return "Has host bits set. Did you mean " + canonical + "?";
  } else if (address.find(':') == std::string_view::npos) {
    return "Address must be IPv4 or IPv6.";
  } else if (*prefix < 4 || *prefix > 128) {
    return "IPv6 prefix must be 4-128.";
  }

  if (std::ranges::find(existing, text) != existing.end()) return "Already added.";
  return std::nullopt;
}

}  // namespace app
