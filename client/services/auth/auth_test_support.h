// The host's real credentials channel in-process over a temporary folder, and
// ID tokens for tests. Test thread only.
#pragma once

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "client/services/auth/token_response.h"
#include "common/channels/messenger.h"
#include "host/auth0_credentials_channel.h"
#include "host/credentials_store.h"
#include "host/key_store.h"

namespace app::testing {

inline std::string idToken(const nlohmann::json& payload) {
  return base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(payload.dump()) + ".signature";
}

class HostCredentials {
 public:
  explicit HostCredentials(common::channels::BinaryMessenger& host_side)
      : channel_(host_side, std::make_unique<host::CredentialsStore>(folder(), host::makeFileKeyStore(folder()))) {}

  std::filesystem::path file() const { return folder() / "credentials.dat"; }

 private:
  std::filesystem::path folder() const { return dir_.path().toStdString() + "/HalcyraAccess"; }

  QTemporaryDir dir_;
  host::Auth0CredentialsChannel channel_;
};

}  // namespace app::testing
