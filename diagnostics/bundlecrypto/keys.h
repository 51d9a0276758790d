// RSA keys of the bundle format: parsing public keys from PEM, their
// fingerprint, and the key pair the companion tool generates and reads.
// Keys are immutable once made and may be shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

struct evp_pkey_st;
struct evp_pkey_ctx_st;

namespace diag::bundlecrypto {

using KeyHandle = std::shared_ptr<evp_pkey_st>;

struct PublicKey {
  KeyHandle key;
};

struct PrivateKey {
  KeyHandle key;
};

using Fingerprint = std::array<std::uint8_t, 8>;

// The first PEM block: "PUBLIC KEY" (SubjectPublicKeyInfo, RSA only: "public
// key is %T, not RSA") or "RSA PUBLIC KEY" (PKCS #1). Errors: "no PEM block
// found", "unsupported PEM block type %q".
[[nodiscard]] common::Result<PublicKey> ParsePublicKeyPEM(std::string_view pem);

// First 8 bytes of SHA-256 over the SubjectPublicKeyInfo DER encoding.
[[nodiscard]] common::Result<Fingerprint> PublicKeyFingerprint(const PublicKey& key);

// A new RSA key pair of `bits` bits.
[[nodiscard]] common::Result<PrivateKey> GenerateKeyPair(int bits);
// The public half of a private key.
[[nodiscard]] PublicKey publicHalf(const PrivateKey& key);
// PKCS #8 PEM of the private key.
[[nodiscard]] common::Result<std::string> privateKeyPEM(const PrivateKey& key);
// SubjectPublicKeyInfo PEM, type "PUBLIC KEY", CRLF line ends (814 bytes for
// a 4,096-bit key).
[[nodiscard]] common::Result<std::string> publicKeyPEM(const PublicKey& key);
// An RSA private key in PKCS #8 or PKCS #1 PEM.
[[nodiscard]] common::Result<PrivateKey> ParsePrivateKeyPEM(std::string_view pem);

// "context: <OpenSSL's reason>", clearing OpenSSL's error queue.
common::Error opensslError(std::string_view context);

// Sets an RSA context, already initialised for encryption or decryption, to
// the format's OAEP: SHA-256 for the hash and MGF1, the magic as label.
[[nodiscard]] common::Status setUpOaep(evp_pkey_ctx_st* ctx);

}  // namespace diag::bundlecrypto
