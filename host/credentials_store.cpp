#include "host/credentials_store.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/secure_file/private_file.h"
#include "common/secure_file/seal.h"

namespace host {
namespace {

// Bound into the seal, so a file sealed for another purpose never opens here.
constexpr std::string_view kDescription = "Auth0Credentials";

common::Error printed(common::Error err) {
  std::fprintf(stderr, "%s\n", err.message().c_str());
  return err;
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
    : folder_(std::move(folder)), keys_(std::move(keys)) {}

common::Status CredentialsStore::save(const CredentialsRecord& record) {
  auto key = keys_->load();
  if (!key) return common::fail(printed(key.error().wrap("CryptProtectData failed")));
  if (!key->has_value()) {
    auto fresh = common::newSealKey();
    if (!fresh) return common::fail(printed(fresh.error().wrap("CryptProtectData failed")));
    if (auto saved = keys_->save(*fresh); !saved) return common::fail(printed(saved.error().wrap("CryptProtectData failed")));
    *key = std::move(*fresh);
  }
  std::string plain = credentialsToJson(record);
  plain.push_back('\0');
  auto sealed = common::seal(**key, plain, kDescription);
  if (!sealed) return common::fail(printed(sealed.error().wrap("CryptProtectData failed")));
  if (auto written = common::writePrivateFile(folder_, path(), *sealed); !written) {
    return common::fail(printed(written.error().wrap("Failed to open file for writing: " + path().string())));
  }
  return common::ok();
}

common::Result<CredentialsRecord> CredentialsStore::load() {
  std::ifstream in(path(), std::ios::binary);
  if (!in) {
    return common::fail(printed(common::Error("Failed to open credentials file for reading: " + path().string(),
                                              common::ErrorKind::kNotFound)));
  }
  SecretBytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (sealed.empty()) {
    return common::fail(printed(common::Error("Credentials file is empty.", common::ErrorKind::kNotFound)));
  }
  auto key = keys_->load();
  if (!key || !key->has_value()) {
    auto cause = key ? common::Error("no key stored", common::ErrorKind::kNotFound) : key.error();
    return common::fail(printed(cause.wrap("CryptUnprotectData failed")));
  }
  auto plain = common::openSealed(**key, sealed, kDescription);
  if (!plain) return common::fail(printed(plain.error().wrap("CryptUnprotectData failed")));
  auto json = plain->substr(0, plain->find('\0'));
  auto record = credentialsFromJson(json);
  if (!record) return common::fail(printed(record.error()));
  return record;
}

common::Status CredentialsStore::clear() {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) return common::fail(printed(common::Error("Failed to delete credentials file: " + ec.message())));
  return common::ok();
}

}  // namespace host
