/*
 * Turns a JSON request body into an InjectedFailure and queues such failures until a request path
 * matches one. add() and take() share the queue under mutex_, and a queued failure is handed out
 * once.
 */
#include "lab/servers/fault_injector.h"

namespace lab {

common::Result<InjectedFailure> parseInjectedFailure(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return common::fail("body is not a JSON object", common::ErrorKind::kInvalid);
  InjectedFailure failure;
  // A missing key and a non-text value both give none, and the caller decides what that means: an
  // error for path_contains, a default for message.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (!text("path_contains")) return common::fail("path_contains must be a text", common::ErrorKind::kInvalid);
  failure.path_contains = *text("path_contains");
  const auto status = json.find("status");
  if (status == json.end() || !status->is_number_integer() || *status < 400 || *status > 599) {
    return common::fail("status must be an integer from 400 to 599", common::ErrorKind::kInvalid);
  }
  failure.status = status->get<int>();
  // contains() tells an absent error_code, which is allowed, from one of the wrong type, which is
  // refused.
  if (json.contains("error_code")) {
    if (!text("error_code")) return common::fail("error_code must be a text", common::ErrorKind::kInvalid);
    failure.error_code = text("error_code");
  }
  failure.message = text("message").value_or("injected failure");
  return failure;
}

void FaultInjector::add(InjectedFailure failure) {
  std::scoped_lock lock(mutex_);
  pending_.push_back(std::move(failure));
}

std::optional<InjectedFailure> FaultInjector::take(const std::string& path) {
  std::scoped_lock lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // An empty path_contains is found at position 0 of any path, so it matches the next request
    // whatever it is.
    if (path.find(it->path_contains) == std::string::npos) continue;
    // Moved out before erase(), which destroys the element.
    InjectedFailure failure = std::move(*it);
    pending_.erase(it);
    return failure;
  }
  return std::nullopt;
}

}  // namespace lab
