#include "diagnostics/bundlecrypto/key_choice.h"

#include <cerrno>
#include <fstream>

#include "common/format.h"
#include "diagnostics/bundle/file_read.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/bundlecrypto/encrypt.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

std::string OverridePublicKeyPath() {
  auto config = bundle::dataSubfolder("config");
  return config ? *config + "/diag_encrypt.pem" : std::string();
}

common::Result<KeyBytes> loadPubKeyBytes(std::string_view embedded) {
  const std::string overridePath = OverridePublicKeyPath();
  KeyBytes chosen{std::string(embedded), "embedded"};
  if (!overridePath.empty()) {
    auto bytes = bundle::readWholeFile(overridePath);
    if (bytes) {
      chosen = KeyBytes{std::move(*bytes), "override at " + overridePath};
    } else if (!common::isNotFound(bytes.error())) {
      return common::fail(common::errorf("read override key %q: %w", overridePath, bytes.error()));
    }
  }
  if (chosen.pem.find(kPlaceholderMarker) != std::string::npos) {
    return common::fail(common::sprintf(
        "public key (%s) is the placeholder; generate a key pair with `vantri-diagnostics-decrypt keygen` and "
        "either rebuild with it embedded or place it at %s",
        chosen.source, overridePath));
  }
  return chosen;
}

common::Result<std::string> LoadPublicKeyPEM() {
  auto chosen = loadPubKeyBytes(embeddedPubKeyPEM());
  if (!chosen) return std::unexpected(chosen.error());
  return std::move(chosen->pem);
}

common::Status encryptBundle(const std::string& zipPath, const std::string& bundlePath) {
  auto pem = LoadPublicKeyPEM();
  if (!pem) return std::unexpected(pem.error());
  auto key = ParsePublicKeyPEM(*pem);
  if (!key) return common::fail(common::errorf("parse embedded public key: %w", key.error()));
  std::ifstream zip(zipPath, std::ios::binary);
  if (!zip) return common::failErrno(common::sprintf("open %s", zipPath), errno);
  std::ofstream bundleFile(bundlePath, std::ios::binary | std::ios::trunc);
  if (!bundleFile) return common::failErrno(common::sprintf("create %s", bundlePath), errno);
  auto encrypted = Encrypt(zip, bundleFile, *key);
  bundleFile.close();
  if (!encrypted) return encrypted;
  if (bundleFile.fail()) return common::fail(common::sprintf("close %s: write failed", bundlePath));
  return common::ok();
}

}  // namespace diag::bundlecrypto
