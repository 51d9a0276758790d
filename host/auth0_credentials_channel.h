// The sign-in kit's credentials-manager channel: save, get and clear the
// signed-in user's tokens in the CredentialsStore. A get answers "GetError"
// with "NO_CREDENTIALS: ..." when there are no usable credentials, and
// "StoreUnavailable" with "STORE_UNAVAILABLE: ..." when the key store did not
// answer. Window thread only.
#pragma once

#include <memory>

#include "common/module_messages/method_channel.h"
#include "host/credentials_store.h"

namespace host {

inline constexpr char kCredentialsManagerChannel[] = "auth0.com/auth0_flutter/credentials_manager";

class Auth0CredentialsChannel {
 public:
  Auth0CredentialsChannel(common::module_messages::BinaryMessenger& messenger, std::unique_ptr<CredentialsStore> store);
  ~Auth0CredentialsChannel();

 private:
  void handle(const common::module_messages::MethodCall& call, common::module_messages::MethodResult result);

  common::module_messages::MethodChannel channel_;
  std::unique_ptr<CredentialsStore> store_;
};

}  // namespace host
