// Where the credentials file's key is kept: the Secret Service, else the key
// file "credentials.key" beside the credentials file; the file names the one
// that holds its key. Tests replace the stores with fakes. Window thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "common/secure_file/key_store.h"

namespace host {

using common::KeyStore;
using common::KeyStores;
using common::SecretBytes;

std::unique_ptr<KeyStore> makeFileKeyStore(const std::filesystem::path& dir);

// The Secret Service, then the key file in `dir`.
KeyStores makeDefaultKeyStores(const std::filesystem::path& dir);

}  // namespace host
