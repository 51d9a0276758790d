// The lab user's profile picture: a head and shoulders in a coloured disc,
// drawn in code and written as a PNG (RGBA, stored deflate blocks, so no
// compression library is needed). A pure function; any thread.
#pragma once

#include <string>

namespace lab {

inline constexpr int kAvatarSide = 96;

// The PNG file's bytes, kAvatarSide pixels square.
std::string avatarPng();

}  // namespace lab
