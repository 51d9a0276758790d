/*
 * Signs and checks compact tokens with OpenSSL's one-shot digest calls. Both directions work on
 * the same text, the encoded header and payload joined by a dot, and the signature covers exactly
 * those characters. verifyJwt goes from cheap to costly checks: the form, the header, the
 * algorithm, then the signature. The payload is decoded last, so no claim is read from a token
 * whose signature fails.
 */
#include "lab/servers/jwt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "lab/servers/base64url.h"

namespace lab {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// `what` names the part in the error text, which leaves out the part's content.
common::Result<nlohmann::json> decodeObject(std::string_view part, std::string_view what) {
  const auto bytes = base64UrlDecode(part);
  if (!bytes) return common::fail("token " + std::string(what) + " is not base64url", common::ErrorKind::kInvalid);
  // With exceptions off, bad JSON comes back as a discarded value, which is_object() refuses along
  // with arrays, numbers and null.
  auto object = nlohmann::json::parse(*bytes, nullptr, false);
  if (!object.is_object()) {
    return common::fail("token " + std::string(what) + " is not a JSON object", common::ErrorKind::kInvalid);
  }
  return object;
}

}  // namespace

common::Result<std::string> signJwt(const nlohmann::json& claims, const SigningKey& key) {
  const nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", key.keyId()}};
  const std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest signature size,
  // which sizes the string below.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    // OpenSSL's error queue belongs to the thread; entries left here could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return common::fail("sign token: OpenSSL refused the key");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    ERR_clear_error();
    return common::fail("sign token: signing failed");
  }
  // The second call sets `length` to the bytes really written, which may be fewer than the
  // reported maximum.
  signature.resize(length);
  return input + "." + base64UrlEncode(signature);
}

common::Result<nlohmann::json> verifyJwt(std::string_view token, const PublicKey& key) {
  const auto first = token.find('.');
  // For "a.b.c" first is 1 and second is 3, so the signed input is "a.b" and the signature "c".
  // Without a first dot, second is npos too and the form check fails.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return common::fail("token is not three dot-separated parts", common::ErrorKind::kInvalid);
  }
  auto header = decodeObject(token.substr(0, first), "header");
  if (!header) return common::fail(header.error());
  // The algorithm is fixed here, never taken from the token ("none" and HS256
  // with the public key as secret are the classic forgeries).
  if (header->value("alg", "") != "RS256") return common::fail("token algorithm is not RS256", common::ErrorKind::kInvalid);
  const auto signature = base64UrlDecode(token.substr(second + 1));
  if (!signature) return common::fail("token signature is not base64url", common::ErrorKind::kInvalid);
  const std::string_view input = token.substr(0, second);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    ERR_clear_error();
    return common::fail("verify token: OpenSSL refused the key");
  }
  const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                        signature->size(), reinterpret_cast<const unsigned char*>(input.data()),
                                        input.size());
  ERR_clear_error();
  // EVP_DigestVerify gives 1 only for a match; 0 and negative results are both refused.
  if (verified != 1) return common::fail("token signature does not verify", common::ErrorKind::kInvalid);
  return decodeObject(token.substr(first + 1, second - first - 1), "payload");
}

}  // namespace lab
