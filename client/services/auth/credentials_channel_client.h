// The client side of the host's credentials-manager channel: save, get and
// clear the signed-in user's credentials. The expiry crosses as ISO-8601 UTC
// text. Failures are the channel's PlatformException (a missing record is
// "GetError" with a message beginning "NO_CREDENTIALS"). UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include "client/models/auth_credentials.h"
#include "common/module_messages/messenger.h"
#include "common/module_messages/value.h"

namespace app {

inline constexpr char kCredentialsManagerChannel[] = "auth0.com/auth0_flutter/credentials_manager";

class CredentialsChannelClient {
 public:
  explicit CredentialsChannelClient(common::module_messages::BinaryMessenger& messenger) : messenger_(messenger) {}

  QCoro::Task<> save(AuthCredentials credentials);
  QCoro::Task<AuthCredentials> get();
  QCoro::Task<> clear();

 private:
  common::module_messages::BinaryMessenger& messenger_;
};

// The "credentials" map of a save.
common::module_messages::ValueMap credentialsToChannel(const AuthCredentials& credentials);
// The reply of a get; raises AppError when it is not a map or its expiry is
// not a time.
AuthCredentials credentialsFromChannel(const common::module_messages::Value& reply);
// 2026-12-15T10:00:00.000Z
std::string utcIsoText(std::chrono::system_clock::time_point time);

}  // namespace app
