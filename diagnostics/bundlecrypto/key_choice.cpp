/*
 * Picks the RSA public key for bundles and encrypts a zip to it. loadBundleKey passes the built-in
 * PEM to loadPubKeyBytes, which lets an override file replace it, then parses the chosen text and
 * checks its size. encryptBundle takes such a key and leaves either a closed bundle or none.
 */
#include "diagnostics/bundlecrypto/key_choice.h"

#include <openssl/evp.h>

#include "common/format.h"
#include "diagnostics/bundle/file_read.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/bundlecrypto/encrypt.h"

namespace diag::bundlecrypto {

// Without a data folder the path is empty, which loadPubKeyBytes takes as no override.
std::string OverridePublicKeyPath() {
  auto config = bundle::dataSubfolder("config");
  return config ? *config + "/diag_encrypt.pem" : std::string();
}

common::Result<KeyBytes> loadPubKeyBytes(std::string_view embedded) {
  const std::string overridePath = OverridePublicKeyPath();
  KeyBytes chosen{std::string(embedded), "embedded"};
  if (!overridePath.empty()) {
    auto bytes = bundle::readWholeFile(overridePath);
    // Only a missing file falls back to the embedded key. Any other read error stops here, so
    // bundles are not silently encrypted to a different key than the one installed.
    if (bytes) {
      chosen = KeyBytes{std::move(*bytes), "override at " + overridePath};
    } else if (!common::isNotFound(bytes.error())) {
      return common::fail(common::errorf("read override key %q: %w", overridePath, bytes.error()));
    }
  }
  // Runs on whichever key was chosen, and before parsing, so a placeholder is reported as
  // not-found rather than as a malformed key.
  if (chosen.pem.find(kPlaceholderMarker) != std::string::npos) {
    return common::fail(common::sprintf(
        "public key (%s) is the placeholder; generate a key pair with `vantri-diagnostics-decrypt keygen` and "
        "either rebuild with it embedded or place it at %s",
        chosen.source, overridePath), common::ErrorKind::kNotFound);
  }
  return chosen;
}

common::Result<PublicKey> loadBundleKey() {
  auto chosen = loadPubKeyBytes(embeddedPubKeyPEM());
  if (!chosen) return std::unexpected(chosen.error());
  auto key = ParsePublicKeyPEM(chosen->pem);
  if (!key) return common::fail(common::errorf("parse embedded public key: %w", key.error()));
  // A short modulus would let anyone who factors it read every bundle.
  if (const int bits = EVP_PKEY_get_bits(key->key.get()); bits < kMinPublicKeyBits) {
    return common::fail(common::sprintf("public key (%s) has %d bits; at least %d are required", chosen->source, bits,
                                        kMinPublicKeyBits),
                        common::ErrorKind::kInvalid);
  }
  return key;
}

common::Status encryptBundle(std::istream& zip, const PublicKey& key, bundle::NewFile& bundle) {
  auto encrypted = Encrypt(zip, bundle.stream(), key);
  // Closed even when encryption failed; the encryption error then takes precedence as the earlier
  // cause.
  auto closed = bundle.close();
  if (!encrypted || !closed) {
    bundle.discard();
    return encrypted ? closed : encrypted;
  }
  return common::ok();
}

}  // namespace diag::bundlecrypto
