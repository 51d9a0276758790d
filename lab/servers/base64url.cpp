/*
 * Converts between bytes and Base64 text with one encoder and one decoder shared by both forms.
 * The public functions only choose the alphabet and deal with padding: the encoder adds it on
 * request, while the decoder never accepts it, so base64Decode() strips it beforehand. Refused
 * text gives nullopt, never the part decoded so far.
 */
#include "lab/servers/base64url.h"

#include <array>
#include <cstdint>

namespace lab {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Room for the padded size: four bytes give (4 + 2) / 3 * 4 = 8. Unpadded text may use up to two
  // fewer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The missing bytes count as zero. "f" is 0x66, whose bits 011001 and 10(0000) are 25 and 32,
  // giving "Zg".
  std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
  if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
  out.push_back(alphabet[(n >> 18) & 0x3f]);
  out.push_back(alphabet[(n >> 12) & 0x3f]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 0x3f]);
  if (pad) out.append(3 - rest, '=');
  return out;
}

// Decodes unpadded text; a final group of one character is impossible, and
// the unused low bits of a final group must be zero (one text per value).
std::optional<std::string> decode(std::string_view text, std::string_view alphabet) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<std::uint8_t>(alphabet[i])] = static_cast<int>(i);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value[static_cast<std::uint8_t>(c)];
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      // The `count` lowest bits wait for the next character. "Zg" gives 25 * 64 + 32 = 1632;
      // shifted right by 4 that is 102, "f", with four zero bits left over. "Zh" leaves a 1 there
      // and is refused below.
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrlSafe); }

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // At most two '=' are removed, so "Z===" arrives as "Z=" and fails on the remaining '='.
  return decode(text.substr(0, text.size() - padding), kStandard);
}

}  // namespace lab
