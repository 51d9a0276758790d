// The token endpoint's answer as the client reads it into credentials; the
// identity provider, or whatever answers in its place, writes these bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "client/services/auth/token_response.h"
#include "client/utils/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json response = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!response.is_object()) return 0;
  const std::chrono::system_clock::time_point now(std::chrono::seconds(1767225600));
  try {
    (void)app::credentialsFromTokenResponse(response, now, "fallback");
  } catch (const app::AppError&) {
    // The reader's own refusal of a response.
  }
  return 0;
}
