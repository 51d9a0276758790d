/*
 * Builds a node name from a device id and checks names against the same character set. The
 * readable part folds case and punctuation together, while the digest is taken from the untouched
 * id and keeps such ids apart.
 */
#include "lab/servers/node_name.h"

#include <algorithm>

#include "lab/servers/random_token.h"

namespace lab {
namespace {

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::optional<std::string> nodeNameForDevice(std::string_view device_id) {
  if (device_id.empty() || device_id.size() > 256) return std::nullopt;
  if (std::ranges::any_of(device_id, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  std::string readable;
  for (const char c : device_id) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (isNameCharacter(lower) && lower != '-') {
      readable.push_back(lower);
    } else if (!readable.empty() && readable.back() != '-') {
      readable.push_back('-');
    }
    // The cut at 40 keeps the whole name within isValidNodeName's 63: "hx-" is 3, then 40, a dash
    // and 8 digits, 52 in all.
    if (readable.size() >= 40) break;
  }
  while (!readable.empty() && readable.back() == '-') readable.pop_back();
  const std::string digest = sha256Hex(device_id).substr(0, 8);
  return readable.empty() ? "hx-" + digest : "hx-" + readable + "-" + digest;
}

bool isValidNodeName(std::string_view name) {
  return !name.empty() && name.size() <= 63 && name.front() != '-' && std::ranges::all_of(name, isNameCharacter);
}

}  // namespace lab
