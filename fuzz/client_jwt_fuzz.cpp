// A token as the client reads it: the JWT payload with the profile made of
// it, the expiry of an access token, and the base64url text itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/services/auth/token_response.h"
#include "client/utils/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  try {
    (void)app::profileFromClaims(app::decodeJwtPayload(token));
  } catch (const app::AppError&) {
    // A token that is no JWT.
  }
  (void)app::jwtExpiry(token);
  try {
    (void)app::base64UrlDecode(token);
  } catch (const app::AppError&) {
    // Not base64url.
  }
  return 0;
}
