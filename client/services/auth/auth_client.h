// What the rest of the client needs of the sign-in client: the current access
// token for API calls and the stored credentials, renewed when near expiry.
#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "client/models/auth_credentials.h"

namespace app {

class AuthClient {
 public:
  virtual ~AuthClient() = default;
  virtual std::optional<std::string> currentAccessToken() const = 0;
  // Raises when there are no stored credentials or renewal fails.
  virtual QCoro::Task<AuthCredentials> getCredentials() = 0;
};

}  // namespace app
