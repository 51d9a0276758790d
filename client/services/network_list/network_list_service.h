// The networks the signed-in user may join, read from the custom claim
// "ai.korvane.tessaro" of the access token: each permission
// "<organisation>:<network>:client:create" grants one network. UI thread
// only.
#pragma once

#include <memory>
#include <optional>

#include "client/models/auth_credentials.h"
#include "client/models/network_list.h"
#include "client/services/network_list/diagnostics_sink.h"
#include "client/services/storage/secure_store.h"

namespace app {

class NetworkListService {
 public:
  NetworkListService(std::shared_ptr<DiagnosticsSink> sink, std::shared_ptr<SecureStore> secureStore);

  // Rebuilds the list from the credentials' access token (its signature is
  // not checked here). Raises AppError for an unreadable token or a
  // permission that is not a text. A failure naming "BadPaddingException"
  // (a store that can no longer be decrypted) is recorded, the secure store
  // is emptied, and the failure raised again.
  void loadNetworkListUsingCredentials(const AuthCredentials& credentials);

  // None before the first successful load.
  const std::optional<NetworkList>& networkList() const { return list_; }

 private:
  std::shared_ptr<DiagnosticsSink> sink_;
  std::shared_ptr<SecureStore> secure_store_;
  std::optional<NetworkList> list_;
};

// The networks an access token grants, in permission order.
NetworkList networksFromAccessToken(const std::string& accessToken);

}  // namespace app
