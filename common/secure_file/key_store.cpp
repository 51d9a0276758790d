/*
 * Picks which stored key opens or seals a file, by trying the stores one after another. Opening
 * and resealing an existing file both go through keyOpening, which accepts a key once it has
 * decrypted the blob; sealing with no existing blob goes through keyForNewFile, the one place here
 * that makes and saves a key. Both return the key with the store it was found or saved in, and
 * seal writes that store into the new blob.
 */
#include "common/secure_file/key_store.h"

#include <algorithm>

namespace common {
namespace {

bool unusable(const Error& err) { return err.is(ErrorKind::kInvalid); }

// Whatever the store's own failure, the caller's answer is "try again later".
Error tryLater(std::string_view what, const Error& cause) {
  return Error(std::string(what) + "; try again later: " + cause.message(), ErrorKind::kTimeout);
}

}  // namespace

KeyStores makeDefaultKeyStores(const std::filesystem::path& dir, const KeyIdentity& identity) {
  KeyStores stores;
  stores.push_back(makeSecretServiceKeyStore(identity.purpose, identity.label));
  stores.push_back(makeFileKeyStore(dir, identity.file_name));
  return stores;
}

SealedFileKeys::SealedFileKeys(KeyStores stores, std::string description)
    : stores_(std::move(stores)), description_(std::move(description)) {}

Result<std::string> SealedFileKeys::open(const SecretBytes& sealed) {
  std::string plain;
  if (auto found = keyOpening(sealed, &plain); !found) return fail(found.error());
  return plain;
}

// The store the blob names is asked first; a key that moved to the other
// store since is found there. A store that did not answer may hold the key,
// so the search then ends undecided rather than "no key".
Result<SealedFileKeys::Found> SealedFileKeys::keyOpening(const SecretBytes& sealed, std::string* plain) {
  const auto named = sealedKeyLocation(sealed);
  std::vector<KeyStore*> order;
  for (auto& store : stores_) order.push_back(store.get());
  // With stores [kSecretService, kKeyFile] and a blob naming kKeyFile the order becomes [kKeyFile,
  // kSecretService]. A blob that names no store leaves the order unchanged.
  std::stable_partition(order.begin(), order.end(), [&](KeyStore* s) { return named && s->location() == *named; });

  std::optional<Error> unanswered;
  bool had_key = false;
  for (KeyStore* store : order) {
    auto key = store->load();
    if (!key) {
      // An unusable key is a definite answer, so unlike a timeout it does not leave the search
      // undecided.
      if (!unusable(key.error())) unanswered = key.error();
      continue;
    }
    if (!key->has_value()) continue;
    had_key = true;
    auto opened = openSealed(**key, sealed, description_);
    if (!opened) continue;
    *plain = std::move(*opened);
    return Found{std::move(**key), store->location()};
  }
  if (unanswered) return fail(tryLater("sealed file: a key store did not answer", *unanswered));
  return fail(had_key ? "sealed file: no stored key opens it" : "sealed file: its key is in no store",
              ErrorKind::kInvalid);
}

Result<SealedFileKeys::Found> SealedFileKeys::keyForNewFile() {
  std::vector<KeyStore*> empty;
  std::optional<Error> last;
  for (auto& store : stores_) {
    auto key = store->load();
    if (!key) {
      last = key.error();
      // A silent store stays out of `empty`, as it may hold a key that a save would replace. The
      // loop finishes before any save, so a key in a later store is reused even when an earlier
      // one is empty.
      if (unusable(key.error())) empty.push_back(store.get());
      continue;
    }
    if (key->has_value()) return Found{std::move(**key), store->location()};
    empty.push_back(store.get());
  }
  if (empty.empty()) {
    return fail(tryLater("sealed file: no key store answered", last ? *last : Error("no key store")));
  }
  auto fresh = newSealKey();
  if (!fresh) return fail(fresh.error());
  for (KeyStore* store : empty) {
    auto saved = store->save(*fresh);
    if (saved) return Found{std::move(*fresh), store->location()};
    last = saved.error();
  }
  // `last` is set here: `empty` had at least one store and each save failed.
  return fail(last->wrap("sealed file: save the new key"));
}

Result<SecretBytes> SealedFileKeys::seal(std::string_view plaintext, const SecretBytes& existing) {
  std::string old_plain;
  // Opening the old content proves that the key is the file's own; the plaintext itself is
  // dropped.
  auto found = existing.empty() ? keyForNewFile() : keyOpening(existing, &old_plain);
  if (!found) return fail(found.error());
  return common::seal(found->key, plaintext, description_, found->location);
}

}  // namespace common
