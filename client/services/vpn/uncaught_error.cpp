/*
 * Both overloads end in one log line; the exception one first turns its error into text with
 * errorText.
 */
#include "client/services/vpn/uncaught_error.h"

#include <string>

#include "client/utils/app_error.h"
#include "client/utils/ui_logging.h"

namespace app {

void reportUncaughtError(std::string_view text) { UiLogging::error("Uncaught error: " + std::string(text)); }

void reportUncaughtError(const std::exception_ptr& error) { reportUncaughtError(errorText(error)); }

}  // namespace app
