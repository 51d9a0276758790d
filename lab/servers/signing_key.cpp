/*
 * Makes and reads RSA keys through OpenSSL and turns them into PEM text, a key id and a JWK. A new
 * key gets its owner right after generation, and its id is computed from the public half before
 * the SigningKey is built. PublicKey objects come from fromPem, which the file reader and
 * SigningKey::publicKey also go through, so its RSA check covers them all.
 */
#include "lab/servers/signing_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "lab/servers/base64url.h"

namespace lab {
namespace {

// Reports the oldest entry of the thread's OpenSSL error queue and drops the rest, so that a later
// failure does not show a stale cause.
std::string opensslError(std::string_view context) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return std::string(context) + ": " + text;
}

std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

std::string publicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free below.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return "";
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string bigNumberParam(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return "";
  // BN_num_bytes is the shortest length, so there are no leading zeros: the exponent 65537 becomes
  // the three bytes 01 00 01.
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(number);
  return bytes;
}

}  // namespace

common::Result<PublicKey> PublicKey::fromPem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return common::fail(opensslError("read public key"), common::ErrorKind::kInvalid);
  // Ownership is taken before the type check, so a key that is not RSA is freed on that exit.
  auto owned = own(key);
  if (EVP_PKEY_is_a(key, "RSA") != 1) return common::fail("read public key: not an RSA key", common::ErrorKind::kInvalid);
  return PublicKey(std::move(owned));
}

common::Result<PublicKey> PublicKey::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("read public key: cannot open " + path, common::ErrorKind::kNotFound);
  std::stringstream text;
  text << in.rdbuf();
  auto key = fromPem(text.str());
  if (!key) return common::fail(key.error().wrap(path));
  return key;
}

common::Result<SigningKey> SigningKey::generate(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  if (key == nullptr) return common::fail(opensslError("generate RSA key"));
  auto owned = own(key);
  const std::string der = publicDer(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
  std::string key_id = base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  return SigningKey(std::move(owned), std::move(key_id));
}

std::string SigningKey::publicPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key_.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and must be copied before it is freed on return.
  return std::string(data, static_cast<std::size_t>(length));
}

// The detour through PEM yields a separate key object without the private parts.
PublicKey SigningKey::publicKey() const { return *PublicKey::fromPem(publicPem()); }

nlohmann::json SigningKey::jwk() const {
  return {{"kty", "RSA"},
          {"use", "sig"},
          {"alg", "RS256"},
          {"kid", key_id_},
          {"n", base64UrlEncode(bigNumberParam(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
          {"e", base64UrlEncode(bigNumberParam(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

}  // namespace lab
