#include "client/services/storage/encrypted_file_secure_store.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/secure_file/private_file.h"
#include "common/secure_file/seal.h"

namespace app {
namespace {

// Bound into the seal, so a file sealed for another purpose never opens here.
constexpr std::string_view kDescription = "HalcyraAccessSecureStore";

[[noreturn]] void fail(const std::string& code, const std::string& what, const common::Error& cause) {
  throw SecureStoreError(code, "secure store: " + what + ": " + cause.message());
}

}  // namespace

EncryptedFileSecureStore::EncryptedFileSecureStore(std::filesystem::path folder, std::unique_ptr<common::KeyStore> keys)
    : folder_(std::move(folder)), keys_(std::move(keys)) {}

std::optional<std::string> EncryptedFileSecureStore::read(const std::string& key) {
  auto entries = load();
  auto it = entries.find(key);
  return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void EncryptedFileSecureStore::write(const std::string& key, const std::string& value) {
  auto entries = load();
  entries[key] = value;
  store(entries);
}

void EncryptedFileSecureStore::remove(const std::string& key) {
  auto entries = load();
  if (entries.erase(key) > 0) store(entries);
}

void EncryptedFileSecureStore::removeAll() {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) throw SecureStoreError("delete", "secure store: delete " + path().string() + ": " + ec.message());
}

std::map<std::string, std::string> EncryptedFileSecureStore::load() {
  std::ifstream in(path(), std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path(), ec)) return {};
    throw SecureStoreError("read", "secure store: cannot read " + path().string());
  }
  common::SecretBytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = keys_->load();
  if (!key) fail("key", "load key", key.error());
  if (!key->has_value())
    throw SecureStoreError("decrypt", "secure store: " + path().string() + " exists but no key is stored");
  auto plain = common::openSealed(**key, sealed, kDescription);
  if (!plain) fail("decrypt", "open " + path().string(), plain.error());
  try {
    return nlohmann::json::parse(*plain).get<std::map<std::string, std::string>>();
  } catch (const nlohmann::json::exception&) {
    throw SecureStoreError("decrypt", "secure store: " + path().string() + " does not hold entries");
  }
}

void EncryptedFileSecureStore::store(const std::map<std::string, std::string>& entries) {
  auto key = keys_->load();
  if (!key) fail("key", "load key", key.error());
  if (!key->has_value()) {
    auto fresh = common::newSealKey();
    if (!fresh) fail("key", "make key", fresh.error());
    if (auto saved = keys_->save(*fresh); !saved) fail("key", "save key", saved.error());
    *key = std::move(*fresh);
  }
  auto sealed = common::seal(**key, nlohmann::json(entries).dump(), kDescription);
  if (!sealed) fail("write", "seal", sealed.error());
  if (auto written = common::writePrivateFile(folder_, path(), *sealed); !written) {
    fail("write", "write " + path().string(), written.error());
  }
}

std::filesystem::path clientConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::filesystem::path(config) / "HalcyraAccess";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "HalcyraAccess";
  return std::filesystem::path("HalcyraAccess");
}

std::shared_ptr<SecureStore> makeDefaultSecureStore() {
  auto folder = clientConfigFolder();
  auto keys = common::makeDefaultKeyStore(
      folder, common::KeyIdentity{"secure_store.key", "secure-store-key", "Halcyra Access secure store key"});
  return std::make_shared<EncryptedFileSecureStore>(folder, std::move(keys));
}

}  // namespace app
