// Where a failure goes that no caller waits for (a request the UI started
// without waiting, a status update that cannot be read): the client log.
#pragma once

#include <exception>
#include <string_view>

namespace app {

// Logs "ERROR: Uncaught error: " and the text.
void reportUncaughtError(std::string_view text);
void reportUncaughtError(const std::exception_ptr& error);

}  // namespace app
