// Lab-only: failures a test asks the registration server to answer once, to
// drive the client's error paths. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace lab {

struct InjectedFailure {
  std::string path_contains;
  int status = 500;
  std::optional<std::string> error_code;  // none: a plain error without "error_code"
  std::string message;
};

// Reads {"path_contains": "...", "status": 409, "error_code": "...",
// "message": "..."}; status must be 400..599. Errors are of kind kInvalid.
[[nodiscard]] common::Result<InjectedFailure> parseInjectedFailure(const std::string& body);

class FaultInjector {
 public:
  void add(InjectedFailure failure);
  // The oldest failure whose text is part of `path`, removed; none if none.
  std::optional<InjectedFailure> take(const std::string& path);

 private:
  std::mutex mutex_;
  std::deque<InjectedFailure> pending_;
};

}  // namespace lab
