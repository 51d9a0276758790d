// Where the credentials file's key is kept: the Secret Service when one
// answers, else the key file "credentials.key" beside the credentials file.
// Tests replace the store with a fake. Window thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "common/secure_file/key_store.h"

namespace host {

using common::KeyStore;
using common::SecretBytes;

std::unique_ptr<KeyStore> makeFileKeyStore(const std::filesystem::path& dir);

// Chosen on first use.
std::unique_ptr<KeyStore> makeDefaultKeyStore(const std::filesystem::path& dir);

}  // namespace host
