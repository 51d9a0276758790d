#include "host/auth0_credentials_channel.h"

namespace host {

using common::module_messages::MethodCall;
using common::module_messages::MethodResult;
using common::module_messages::Value;
using common::module_messages::ValueMap;

Auth0CredentialsChannel::Auth0CredentialsChannel(common::module_messages::BinaryMessenger& messenger,
                                                 std::unique_ptr<CredentialsStore> store)
    : channel_(messenger, kCredentialsManagerChannel), store_(std::move(store)) {
  channel_.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
}

Auth0CredentialsChannel::~Auth0CredentialsChannel() { channel_.setMethodCallHandler(nullptr); }

void Auth0CredentialsChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == "credentialsManager#saveCredentials") {
    const Value* credentials = call.argument.find("credentials");
    const auto* map = credentials != nullptr ? credentials->get<ValueMap>() : nullptr;
    if (map == nullptr) {
      result.error("InvalidArguments", "Expected a Map for credentials");
      return;
    }
    if (!store_->save(credentialsFromChannel(*map))) {
      result.error("SaveError", "Failed to save credentials");
      return;
    }
    result.success(true);
  } else if (call.method == "credentialsManager#getCredentials") {
    auto record = store_->load();
    // Only a store that did not answer is worth asking again; the client signs
    // out on "NO_CREDENTIALS", so that answer is kept for what is truly gone.
    if (!record && common::isTimeout(record.error())) {
      result.error("StoreUnavailable", "STORE_UNAVAILABLE: the credentials store did not answer; try again later");
      return;
    }
    // A stored ID token that cannot be read is as good as no credentials:
    // the client has to sign in again either way.
    auto profile = record ? profileFromIdToken(record->id_token) : common::Result<ValueMap>();
    if (!record || !profile) {
      result.error("GetError", "NO_CREDENTIALS: Failed to retrieve credentials or none stored");
      return;
    }
    result.success(credentialsToChannel(*record, std::move(*profile)));
  } else if (call.method == "credentialsManager#clearCredentials") {
    if (!store_->clear()) {
      result.error("ClearError", "Failed to clear credentials");
      return;
    }
    result.success(true);
  } else {
    result.notImplemented();
  }
}

}  // namespace host
