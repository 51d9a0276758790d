// One network's key pair and certificates in the secure store, keyed by the
// network's URL path. A plain value (URL path and the shared store), copied
// freely. UI thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "client/services/storage/secure_store.h"
#include "client/utils/app_error.h"

namespace app {

// The texts nebula-cert keygen writes; stored as "PrivateKey", "PublicKey".
struct NebulaKeyPair {
  std::string privateKey;
  std::string publicKey;
};

// A stored certificate whose validity has ended (or not yet begun).
class NetworkCertExpiredException : public AppError {
 public:
  explicit NetworkCertExpiredException(const std::string& certName)
      : AppError("NetworkCertExpiredException: " + certName), certName_(certName) {}
  const std::string& certName() const { return certName_; }

 private:
  std::string certName_;
};

inline constexpr char kNebulaCertsKey[] = "nebula_certs";

class NetworkCertificate {
 public:
  NetworkCertificate(std::string urlPath, std::shared_ptr<SecureStore> store);

  const std::string& urlPath() const { return urlPath_; }

  void storeKeyPair(const NebulaKeyPair& pair);
  // None when nothing (or the empty text) is stored.
  std::optional<NebulaKeyPair> retrieveKeyPair();

  void saveNebulaPki(const nlohmann::ordered_json& pki);
  // None when nothing is stored, or when the stored record is incomplete
  // (then it is deleted). A certificate outside its validity raises
  // NetworkCertExpiredException; the record is left for the caller.
  std::optional<nlohmann::ordered_json> retrievePki();
  void deleteNebulaPki();

 private:
  bool isCertValid(const nlohmann::ordered_json& pki);
  std::string keyPairKey() const { return "keyPair" + urlPath_; }
  std::string pkiKey() const { return "pki" + urlPath_; }

  std::string urlPath_;
  std::shared_ptr<SecureStore> store_;
};

}  // namespace app
