/*
 * Forwards both factories to the common key stores with one shared identity, so the file store
 * made alone and the default stores agree on the file name.
 */
#include "host/key_store.h"

namespace host {
namespace {

const common::KeyIdentity& credentialsKey() {
  static const common::KeyIdentity kIdentity{"credentials.key", "credentials-key", "Halcyra Access credentials key"};
  return kIdentity;
}

}  // namespace

std::unique_ptr<KeyStore> makeFileKeyStore(const std::filesystem::path& dir) {
  return common::makeFileKeyStore(dir, credentialsKey().file_name);
}

KeyStores makeDefaultKeyStores(const std::filesystem::path& dir) {
  return common::makeDefaultKeyStores(dir, credentialsKey());
}

}  // namespace host
