/*
 * Keeps one credentials record in a sealed file and reads it back, with no record held in memory
 * between calls. Saving turns the record into JSON, seals it with the old file's bytes at hand so
 * that its key can be kept, and replaces the file; loading reads, opens, cuts at the zero byte and
 * parses. Each failure that save, load or clear returns passes through printed on its way out.
 */
#include "host/credentials_store.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/secure_file/private_file.h"

namespace host {
namespace {

// Bound into the seal, so a file sealed for another purpose never opens here.
constexpr std::string_view kDescription = "Auth0Credentials";

common::Error printed(common::Error err) {
  std::fprintf(stderr, "%s\n", err.message().c_str());
  return err;
}

// A unique_ptr cannot be copied out of an initializer list, so the list is filled by push_back.
KeyStores oneStore(std::unique_ptr<KeyStore> keys) {
  KeyStores stores;
  stores.push_back(std::move(keys));
  return stores;
}

// The file's bytes; nullopt when there is no file.
common::Result<std::optional<SecretBytes>> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a definite "does not exist" counts as no file. If the check itself fails, the result is
    // an error, which keeps save from treating an unreadable file as absent and sealing with a new
    // key.
    const bool missing = !std::filesystem::exists(path, ec);
    if (missing && !ec) return std::optional<SecretBytes>();
    return common::fail("Failed to open credentials file for reading: " + path.string(),
                        common::ErrorKind::kPermission);
  }
  return SecretBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path credentialsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::filesystem::path(config) / "HalcyraAccess";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "HalcyraAccess";
  // No home at all: the file name alone, relative to the current directory.
  return {};
}

CredentialsStore::CredentialsStore(std::filesystem::path folder, std::unique_ptr<KeyStore> keys)
    : CredentialsStore(std::move(folder), oneStore(std::move(keys))) {}

CredentialsStore::CredentialsStore(std::filesystem::path folder, KeyStores keys)
    : folder_(std::move(folder)), keys_(std::move(keys), std::string(kDescription)) {}

common::Status CredentialsStore::save(const CredentialsRecord& record) {
  std::string plain = credentialsToJson(record);
  // JSON output escapes control characters, so this is the first zero byte in the text and load
  // can cut there.
  plain.push_back('\0');
  auto existing = readFile(path());
  if (!existing) return common::fail(printed(existing.error().wrap("CryptProtectData failed")));
  auto sealed = keys_.seal(plain, existing->value_or(SecretBytes()));
  // Every store answered and no key opens the old file: its content is lost
  // to everyone, and the new record replaces it whole anyway.
  if (!sealed && sealed.error().is(common::ErrorKind::kInvalid)) sealed = keys_.seal(plain, {});
  // Other errors, such as a timeout, arrive here without a second attempt and before anything is
  // written, so the old file stays.
  if (!sealed) return common::fail(printed(sealed.error().wrap("CryptProtectData failed")));
  if (auto written = common::writePrivateFile(folder_, path(), *sealed); !written) {
    return common::fail(printed(written.error().wrap("Failed to open file for writing: " + path().string())));
  }
  return common::ok();
}

common::Result<CredentialsRecord> CredentialsStore::load() {
  auto sealed = readFile(path());
  if (!sealed) return common::fail(printed(sealed.error()));
  if (!sealed->has_value()) {
    return common::fail(printed(common::Error("Failed to open credentials file for reading: " + path().string(),
                                              common::ErrorKind::kNotFound)));
  }
  if ((*sealed)->empty()) {
    return common::fail(printed(common::Error("Credentials file is empty.", common::ErrorKind::kNotFound)));
  }
  auto plain = keys_.open(**sealed);
  if (!plain) return common::fail(printed(plain.error().wrap("CryptUnprotectData failed")));
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  auto json = plain->substr(0, plain->find('\0'));
  auto record = credentialsFromJson(json);
  if (!record) return common::fail(printed(record.error()));
  return record;
}

common::Status CredentialsStore::clear() {
  std::error_code ec;
  // Removing a missing file returns false but leaves ec clear, so it counts as success.
  std::filesystem::remove(path(), ec);
  if (ec) return common::fail(printed(common::Error("Failed to delete credentials file: " + ec.message())));
  return common::ok();
}

}  // namespace host
