/*
 * Reduces a text to one fixed spelling of a key block, or refuses it. The text is trimmed and
 * split into lines, the outer two must equal the markers, and the middle one must decode to 32
 * bytes. The result is encoded anew from those bytes, so line ends and outer blanks of the input
 * do not reach it.
 */
#include "lab/servers/nebula_public_key.h"

#include <vector>

#include "lab/servers/base64url.h"

namespace lab {
namespace {

constexpr std::string_view kBegin = "-----BEGIN NEBULA X25519 PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END NEBULA X25519 PUBLIC KEY-----";
constexpr std::size_t kKeyBytes = 32;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> canonicalNebulaPublicKey(std::string_view text) {
  if (text.size() > 4096) return std::nullopt;
  const auto parts = lines(trim(text));
  // Trimming has removed the final line break, so one key is three lines, while two keys in a row
  // are six.
  if (parts.size() != 3 || parts[0] != kBegin || parts[2] != kEnd) return std::nullopt;
  const auto key = base64Decode(parts[1]);
  if (!key || key->size() != kKeyBytes) return std::nullopt;
  return std::string(kBegin) + "\n" + base64Encode(*key) + "\n" + std::string(kEnd) + "\n";
}

}  // namespace lab
