// Names of the Nebula nodes the registration server signs. A name is derived
// from the client's device identifier and holds only [a-z0-9-], so it is safe
// as a certificate name, in a path and in an argument. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lab {

// "hx-" + a readable part of the device id (lower case, runs of other
// characters as one "-", at most 40 characters) + "-" + the first 8 hex
// digits of the id's SHA-256, so distinct ids give distinct names. None for
// an empty id, one over 256 bytes, or one with control characters.
std::optional<std::string> nodeNameForDevice(std::string_view device_id);

// 1 to 63 characters of [a-z0-9-], starting with a letter or digit.
bool isValidNodeName(std::string_view name);

}  // namespace lab
