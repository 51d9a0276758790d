/*
 * Keeps all entries as one sealed JSON object: a change loads the whole map, alters it in memory,
 * then seals and writes it back. read, write and remove start with load(), so a file that does not
 * open makes them throw before anything is written. removeAll deletes the file without opening it,
 * which is why it still works when the key does not match.
 */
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

// "decrypt" when no stored key opens the file; "key" when the key could not
// be had (a store that did not answer: try again later).
[[noreturn]] void failForKey(const std::string& what, const common::Error& cause) {
  fail(cause.is(common::ErrorKind::kInvalid) ? "decrypt" : "key", what, cause);
}

// Filled with push_back because a braced list would copy its elements, and a unique_ptr cannot be
// copied.
common::KeyStores oneStore(std::unique_ptr<common::KeyStore> keys) {
  common::KeyStores stores;
  stores.push_back(std::move(keys));
  return stores;
}

}  // namespace

EncryptedFileSecureStore::EncryptedFileSecureStore(std::filesystem::path folder, common::KeyStores keys)
    : folder_(std::move(folder)), keys_(std::move(keys), std::string(kDescription)) {}

EncryptedFileSecureStore::EncryptedFileSecureStore(std::filesystem::path folder, std::unique_ptr<common::KeyStore> keys)
    : EncryptedFileSecureStore(std::move(folder), oneStore(std::move(keys))) {}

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
  // Removing an absent key writes nothing, so on an empty store it creates no file.
  if (entries.erase(key) > 0) store(entries);
}

void EncryptedFileSecureStore::removeAll() {
  std::error_code ec;
  // A file that is already missing is not an error for remove(), so clearing an empty store
  // succeeds.
  std::filesystem::remove(path(), ec);
  if (ec) throw SecureStoreError("delete", "secure store: delete " + path().string() + ": " + ec.message());
}

std::optional<common::SecretBytes> EncryptedFileSecureStore::readSealed() {
  std::ifstream in(path(), std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent counts as an empty store. One that exists but does not open,
    // or whose existence cannot be determined, throws, because taking it for empty would let the
    // next write replace its entries.
    if (!std::filesystem::exists(path(), ec) && !ec) return std::nullopt;
    throw SecureStoreError("read", "secure store: cannot read " + path().string());
  }
  return common::SecretBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> EncryptedFileSecureStore::load() {
  auto sealed = readSealed();
  if (!sealed) return {};
  auto plain = keys_.open(*sealed);
  if (!plain) failForKey("open " + path().string(), plain.error());
  try {
    // Valid JSON of another shape, such as an array or an entry with a number as its value, throws
    // here as well and ends in the same error as broken JSON.
    return nlohmann::json::parse(*plain).get<std::map<std::string, std::string>>();
  } catch (const nlohmann::json::exception&) {
    throw SecureStoreError("decrypt", "secure store: " + path().string() + " does not hold entries");
  }
}

void EncryptedFileSecureStore::store(const std::map<std::string, std::string>& entries) {
  // The present file is passed along with the new text, since it names the key store in use. Empty
  // bytes mean that there is no file yet, the case in which a new key may be made.
  auto sealed = keys_.seal(nlohmann::json(entries).dump(), readSealed().value_or(common::SecretBytes()));
  if (!sealed) failForKey("seal " + path().string(), sealed.error());
  if (auto written = common::writePrivateFile(folder_, path(), *sealed); !written) {
    fail("write", "write " + path().string(), written.error());
  }
}

// A variable set to an empty string counts as unset. With neither variable usable, the path is
// relative to the working directory.
std::filesystem::path clientConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::filesystem::path(config) / "HalcyraAccess";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "HalcyraAccess";
  return std::filesystem::path("HalcyraAccess");
}

std::shared_ptr<SecureStore> makeDefaultSecureStore() {
  auto folder = clientConfigFolder();
  auto keys = common::makeDefaultKeyStores(
      folder, common::KeyIdentity{"secure_store.key", "secure-store-key", "Halcyra Access secure store key"});
  return std::make_shared<EncryptedFileSecureStore>(folder, std::move(keys));
}

}  // namespace app
