/*
 * Moves RSA keys between PEM text and OpenSSL key objects, makes new pairs, fingerprints the
 * public half and sets contexts up for OAEP. Keys pass between the functions as shared handles, so
 * copying one copies a reference and not the key. Text goes in and out through in-memory BIOs.
 * Failures that keep OpenSSL's reason go through opensslError, which also empties the thread's
 * error queue so that a later failure is not blamed on an old entry.
 */
#include "diagnostics/bundlecrypto/keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "common/format.h"
#include "diagnostics/bundlecrypto/format.h"

namespace diag::bundlecrypto {

namespace {

KeyHandle own(EVP_PKEY* key) { return KeyHandle(key, EVP_PKEY_free); }

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads straight from the caller's bytes without copying them, so they must outlive it.
BioPtr memoryBio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<std::size_t>(len));
}

// The key type as the original tool named it in its refusal.
std::string keyTypeName(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC: return "*ecdsa.PublicKey";
    case EVP_PKEY_ED25519: return "ed25519.PublicKey";
    case EVP_PKEY_X25519: return "*ecdh.PublicKey";
    case EVP_PKEY_DSA: return "*dsa.PublicKey";
    default: {
      const char* name = EVP_PKEY_get0_type_name(key);
      return name != nullptr ? name : "unknown";
    }
  }
}

}  // namespace

common::Error opensslError(std::string_view context) {
  // This takes the oldest entry, the first thing that went wrong, and the rest are dropped. With
  // an empty queue the message is the bare context.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return common::Error(std::string(context));
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return common::Error(common::sprintf("%s: %s", context, text));
}

common::Status setUpOaep(EVP_PKEY_CTX* ctx) {
  // The padding comes first because OpenSSL accepts OAEP digests and labels only once OAEP is
  // chosen. The digests are spelled out since OpenSSL's default for OAEP is SHA-1, and both ends
  // must use the same ones.
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1) {
    return std::unexpected(opensslError("set up RSA-OAEP"));
  }
  // The label is owned by the context once set.
  void* label = OPENSSL_memdup(kMagic.data(), kMagic.size());
  // Ownership passes only when the call succeeds, so on failure the copy is freed here;
  // OPENSSL_free also accepts the null of a failed copy.
  if (label == nullptr || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(kMagic.size())) != 1) {
    OPENSSL_free(label);
    return std::unexpected(opensslError("set OAEP label"));
  }
  return common::ok();
}

common::Result<PublicKey> ParsePublicKeyPEM(std::string_view pem) {
  BioPtr bio = memoryBio(pem);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return common::fail("no PEM block found", common::ErrorKind::kInvalid);
  }
  std::string type(name);
  std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);

  // The d2i functions advance the pointer they are given, so they get this one while `der` keeps
  // the bytes alive.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (type == "PUBLIC KEY") {
    KeyHandle key = own(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!key) return common::fail(opensslError("parse public key"));
    // This encoding names its own algorithm, so keys of other types decode as well and have to be
    // turned away here. The PKCS #1 branch asks for RSA from the start.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
      return common::fail(common::sprintf("public key is %s, not RSA", keyTypeName(key.get())),
                          common::ErrorKind::kInvalid);
    }
    return PublicKey{key};
  }
  if (type == "RSA PUBLIC KEY") {
    KeyHandle key = own(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!key) return common::fail(opensslError("parse RSA public key"));
    return PublicKey{key};
  }
  return common::fail(common::sprintf("unsupported PEM block type %q", type), common::ErrorKind::kInvalid);
}

common::Result<Fingerprint> PublicKeyFingerprint(const PublicKey& key) {
  if (!key.key) return common::fail("marshal public key for fingerprint: no key", common::ErrorKind::kInvalid);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer, which is freed after hashing. Encoding
  // the key afresh makes the result independent of the PEM form it came in.
  int len = i2d_PUBKEY(key.key.get(), &der);
  if (len <= 0) return common::fail(opensslError("marshal public key for fingerprint"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(len), digest);
  OPENSSL_free(der);
  Fingerprint out;
  std::copy(digest, digest + out.size(), out.begin());
  return out;
}

common::Result<PrivateKey> GenerateKeyPair(int bits) {
  KeyHandle key = own(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) return common::fail(opensslError(common::sprintf("generate %d-bit RSA key", bits)));
  return PrivateKey{key};
}

// The result shares the private key's object and keeps it alive, private part included. What
// leaves out the private part is the encoding, as in publicKeyPEM and PublicKeyFingerprint.
PublicKey publicHalf(const PrivateKey& key) { return PublicKey{key.key}; }

common::Result<std::string> privateKeyPEM(const PrivateKey& key) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher leaves the PEM unencrypted, so guarding it is up to whoever stores the text.
  if (PEM_write_bio_PrivateKey(bio.get(), key.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return common::fail(opensslError("encode private key"));
  }
  return bioText(bio.get());
}

common::Result<std::string> publicKeyPEM(const PublicKey& key) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (PEM_write_bio_PUBKEY(bio.get(), key.key.get()) != 1) return common::fail(opensslError("encode public key"));
  std::string crlf;
  for (char c : bioText(bio.get())) {
    // OpenSSL ends its lines with a bare line feed, so "A\nB\n" becomes "A\r\nB\r\n".
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

common::Result<PrivateKey> ParsePrivateKeyPEM(std::string_view pem) {
  BioPtr bio = memoryBio(pem);
  // A key with a pass phrase is refused instead of prompting on the terminal.
  auto noPassphrase = [](char*, int, int, void*) { return 0; };
  KeyHandle key = own(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key) return common::fail(opensslError("parse private key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return common::fail("private key is not RSA", common::ErrorKind::kInvalid);
  }
  return PrivateKey{key};
}

}  // namespace diag::bundlecrypto
