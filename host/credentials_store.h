// The credentials file "credentials.dat": the record's JSON and one zero
// byte, sealed with the key of a KeyStore, mode 0600, replaced whole on save.
// Every call reads or writes the file; failures are printed to standard
// error with the cause (never a token or key). Window thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "common/error.h"
#include "host/credentials_record.h"
#include "host/key_store.h"

namespace host {

// $XDG_CONFIG_HOME/HalcyraAccess, else ~/.config/HalcyraAccess.
std::filesystem::path credentialsFolder();

class CredentialsStore {
 public:
  CredentialsStore(std::filesystem::path folder, std::unique_ptr<KeyStore> keys);

  // Makes a key on first use. A failed save leaves the old file as it was.
  [[nodiscard]] common::Status save(const CredentialsRecord& record);
  // Fails when there is no usable file: missing, empty, sealed with another
  // key, changed, or not a record.
  [[nodiscard]] common::Result<CredentialsRecord> load();
  // A missing file is success.
  [[nodiscard]] common::Status clear();

  std::filesystem::path path() const { return folder_ / "credentials.dat"; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<KeyStore> keys_;
};

}  // namespace host
