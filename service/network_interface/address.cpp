/*
 * Converts IP addresses and prefixes between text and network-order bytes. parsePrefix splits at
 * the slash and passes the left part to parseAddress, which picks the IPv4 or IPv6 parser by
 * whether a colon is present. The IPv6 parser in turn uses the IPv4 one for a dotted tail. Parsing
 * is strict: leftover characters or a value out of range give nullopt rather than a partial
 * result. Printing goes the other way and shortens IPv6, so the text may differ from what was
 * parsed.
 */
#include "service/network_interface/address.h"

#include <charconv>
#include <cstdio>

namespace wardend::network_interface {

namespace {

std::string v4Text(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Matches ten zero bytes followed by two 0xff bytes; the last four bytes then hold an IPv4
// address.
bool isV4Mapped(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    std::size_t digits = pos - start;
    // A leading zero is refused, so "0" passes but "01" does not. At most three digits means the
    // value cannot exceed 999, so the conversion below cannot overflow.
    if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0')) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data() + start, text.data() + pos, value);
    if (value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes groups from the left and notes in gap where "::" stood; the bytes after the gap are moved
// to the right end once the total is known.
std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  int filled = 0;  // bytes written
  int gap = -1;    // byte position of "::"
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    gap = 0;
    pos = 2;
    if (pos == text.size()) return out;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (pos < text.size()) {
    if (filled >= 16) return std::nullopt;
    std::size_t start = pos;
    while (pos < text.size() && hexDigit(text[pos]) >= 0) ++pos;
    if (pos < text.size() && text[pos] == '.') {
      // A dotted tail fills four bytes, so it must start at byte 12 or earlier. It is parsed from
      // start because the scan has already passed its first digits.
      if (filled > 12) return std::nullopt;
      auto v4 = parseV4(text.substr(start));
      if (!v4) return std::nullopt;
      for (auto b : *v4) out[filled++] = b;
      pos = text.size();
      break;
    }
    std::size_t digits = pos - start;
    if (digits == 0 || digits > 4) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = start; i < pos; ++i) value = value * 16 + static_cast<unsigned>(hexDigit(text[i]));
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value);
    if (pos == text.size()) break;
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = filled;
      ++pos;
      // Text may end right after "::", as in "1::", but not after a single colon, as in "1:".
      if (pos == text.size()) break;
    } else if (pos == text.size()) {
      return std::nullopt;
    }
  }
  if (gap < 0) {
    if (filled != 16) return std::nullopt;
    return out;
  }
  // With all 16 bytes given there is nothing left for "::" to stand for, so the text is refused.
  if (filled == 16) return std::nullopt;
  // For "2001:db8::1", filled is 6 and gap is 4, so tail is 2: bytes 4 and 5 move to 14 and 15 and
  // the space between stays zero.
  int tail = filled - gap;
  std::array<std::uint8_t, 16> moved{};
  for (int i = 0; i < gap; ++i) moved[i] = out[i];
  for (int i = 0; i < tail; ++i) moved[16 - tail + i] = out[gap + i];
  return moved;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress addr;
  addr.family = kFamilyIPv4;
  addr.bytes[0] = a;
  addr.bytes[1] = b;
  addr.bytes[2] = c;
  addr.bytes[3] = d;
  return addr;
}

// An unset address is not unspecified, although its bytes are all zero.
bool IpAddress::isUnspecified() const {
  if (!valid()) return false;
  std::size_t n = is4() ? 4 : 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::string IpAddress::toString() const {
  if (family == kFamilyIPv4) return v4Text(bytes.data());
  if (family != kFamilyIPv6) return "invalid IP";
  if (isV4Mapped(bytes)) return "::ffff:" + v4Text(bytes.data() + 12);
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // RFC 5952: compress the longest run of two or more zero groups, the first on a tie.
  int best_start = -1;
  // Starting at 1 keeps a single zero group from being compressed, and the strict comparison below
  // keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // No separator is added at the start or after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::optional<IpAddress> parseAddress(std::string_view text) {
  IpAddress addr;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    addr.family = kFamilyIPv4;
    for (int i = 0; i < 4; ++i) addr.bytes[i] = (*v4)[i];
    return addr;
  }
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  addr.family = kFamilyIPv6;
  addr.bytes = *v6;
  return addr;
}

std::string Prefix::toString() const { return address.toString() + "/" + std::to_string(length); }

std::optional<Prefix> parsePrefix(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = parseAddress(text.substr(0, slash));
  if (!addr) return std::nullopt;
  std::string_view len_text = text.substr(slash + 1);
  unsigned length = 0;
  auto [end, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), length);
  // The number must use up all the text after the slash, so "24x" and an empty length fail.
  if (ec != std::errc() || end != len_text.data() + len_text.size() || len_text.empty()) return std::nullopt;
  if (length > (addr->is4() ? 32u : 128u)) return std::nullopt;
  return Prefix{*addr, static_cast<std::uint8_t>(length)};
}

}  // namespace wardend::network_interface
