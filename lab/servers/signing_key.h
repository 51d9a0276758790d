// RSA keys for RS256 tokens. The identity server makes its private key at
// start and keeps it in memory only; the public half is handed out as PEM (a
// file the registration server reads) and as a JWK. Both classes are
// immutable after creation and may be used from any thread.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace lab {

class PublicKey {
 public:
  // Errors: not a PEM public key, or not an RSA key.
  [[nodiscard]] static common::Result<PublicKey> fromPem(std::string_view pem);
  [[nodiscard]] static common::Result<PublicKey> fromFile(const std::string& path);

  EVP_PKEY* get() const { return key_.get(); }

 private:
  explicit PublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

class SigningKey {
 public:
  [[nodiscard]] static common::Result<SigningKey> generate(int bits = 2048);

  EVP_PKEY* get() const { return key_.get(); }
  // Names the key in token headers and in the JWKS: base64url of the SHA-256
  // of its public key (DER).
  const std::string& keyId() const { return key_id_; }
  std::string publicPem() const;
  PublicKey publicKey() const;
  // {"kty":"RSA","use":"sig","alg":"RS256","kid":…,"n":…,"e":…}
  nlohmann::json jwk() const;

 private:
  SigningKey(std::shared_ptr<EVP_PKEY> key, std::string key_id) : key_(std::move(key)), key_id_(std::move(key_id)) {}
  std::shared_ptr<EVP_PKEY> key_;
  std::string key_id_;
};

}  // namespace lab
