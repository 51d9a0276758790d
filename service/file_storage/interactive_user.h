// The user logged on at the console: the user of seat0's active session.
// VANTRI_CONSOLE_USER overrides it when set (a name, or the empty text for
// "no console session"). Thread-safe.
#pragma once

#include <string>

#include "common/error.h"

namespace wardend::file_storage {

// Errors: "no active console session", or "active console session %s has no
// username (no user logged in?)"; a login or lock screen holding the seat
// counts as no user logged in.
[[nodiscard]] common::Result<std::string> getInteractiveUsername();

}  // namespace wardend::file_storage
