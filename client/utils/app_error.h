// The client's failures are exceptions carrying a text; callers that care
// look inside the text (for example for "401" or "DuplicateNodeError").
#pragma once

#include <stdexcept>
#include <string>

namespace app {

class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

// The text of any exception, for logs and for callers that match on it.
std::string errorText(const std::exception_ptr& error);

}  // namespace app
