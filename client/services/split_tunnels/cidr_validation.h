// The strict check of a split-tunnel range as the user typed it, before it is
// stored: one error text per kind of mistake, checked in a fixed order. Pure
// functions on UTF-8 text; any input is safe, however long or odd.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The first error of `text` (already trimmed) against the ranges already
// listed, or none when it may be added. IPv4 ranges must be written exactly
// in canonical form; an IPv6 range is only checked for a ":" and its prefix.
std::optional<std::string> validateCidr(std::string_view text, const std::vector<std::string>& existing);

// "a.b.c.d/prefix" with the host bits cleared: 10.1.2.3 and 24 give
// "10.1.2.0/24". A prefix of 0 or below keeps no bits, 32 or above keeps all.
std::string canonicaliseIpv4(const std::array<std::uint8_t, 4>& octets, int prefix);

}  // namespace app
