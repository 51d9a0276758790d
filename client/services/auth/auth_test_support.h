// The host's real credentials channel in-process over a temporary folder, and
// ID tokens for tests. Test thread only.
#pragma once

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "client/services/auth/token_response.h"
#include "common/module_messages/messenger.h"
#include "host/auth0_credentials_channel.h"
#include "host/credentials_store.h"
#include "host/key_store.h"

namespace app::testing {

inline std::string idToken(const nlohmann::json& payload) {
  return base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(payload.dump()) + ".signature";
}

// The key file as a Secret Service would be: at times it does not answer.
class SilenceableKeyStore final : public common::KeyStore {
 public:
  SilenceableKeyStore(std::unique_ptr<common::KeyStore> inner, std::shared_ptr<bool> answers)
      : inner_(std::move(inner)), answers_(std::move(answers)) {}
  common::KeyLocation location() const override { return inner_->location(); }
  common::Result<std::optional<common::SecretBytes>> load() override {
    if (!*answers_) return common::fail("did not answer", common::ErrorKind::kTimeout);
    return inner_->load();
  }
  common::Status save(const common::SecretBytes& key) override {
    if (!*answers_) return common::fail("did not answer", common::ErrorKind::kTimeout);
    return inner_->save(key);
  }

 private:
  std::unique_ptr<common::KeyStore> inner_;
  std::shared_ptr<bool> answers_;
};

class HostCredentials {
 public:
  explicit HostCredentials(common::module_messages::BinaryMessenger& host_side)
      : channel_(host_side, std::make_unique<host::CredentialsStore>(
                                folder(), std::make_unique<SilenceableKeyStore>(host::makeFileKeyStore(folder()),
                                                                                key_store_answers_))) {}

  std::filesystem::path file() const { return folder() / "credentials.dat"; }
  // While false, the store's key cannot be had: the host answers that the
  // store is unavailable.
  void setKeyStoreAnswers(bool answers) { *key_store_answers_ = answers; }

 private:
  std::filesystem::path folder() const { return dir_.path().toStdString() + "/HalcyraAccess"; }

  QTemporaryDir dir_;
  std::shared_ptr<bool> key_store_answers_ = std::make_shared<bool>(true);
  host::Auth0CredentialsChannel channel_;
};

}  // namespace app::testing
