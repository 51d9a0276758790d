/*
 * Runs SealedFileKeys against two in-memory stores to pin down which key it picks, when it makes
 * one and how failures are classed. The fixture owns one state per store and the fakes only point
 * at it, so a test changes the state, calls keys() for a new SealedFileKeys and then reads the
 * state back. Sealing and decryption are the real ones, so a key counts as right only if the blob
 * opens with it. The table tests overwrite both states at the start of each row, which also zeroes
 * the counters.
 */
#include "common/secure_file/key_store.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// A store the test steers: it holds a key or none, or fails to answer.
struct FakeStoreState {
  std::optional<SecretBytes> key;
  bool answers = true;
  bool takes_keys = true;
  // Counts only saves that succeeded; a key that a test puts in `key` directly is not counted.
  int saves = 0;
  int loads = 0;
};

FakeStoreState holding(std::optional<SecretBytes> key) {
  FakeStoreState state;
  state.key = std::move(key);
  return state;
}
// Fails load and save alike with kTimeout, so keyForNewFile does not even offer it a new key.
FakeStoreState silent() {
  FakeStoreState state;
  state.answers = false;
  return state;
}
// Loads as an empty store but refuses the save with kUnsupported. keyForNewFile therefore lists it
// as empty, tries it, and moves on to the next store.
FakeStoreState absent() {
  FakeStoreState state;
  state.takes_keys = false;
  return state;
}

class FakeKeyStore final : public KeyStore {
 public:
  FakeKeyStore(KeyLocation location, std::shared_ptr<FakeStoreState> state)
      : location_(location), state_(std::move(state)) {}
  KeyLocation location() const override { return location_; }
  Result<std::optional<SecretBytes>> load() override {
    ++state_->loads;
    if (!state_->answers) return fail("did not answer", ErrorKind::kTimeout);
    return state_->key;
  }
  Status save(const SecretBytes& key) override {
    if (!state_->answers) return fail("did not answer", ErrorKind::kTimeout);
    if (!state_->takes_keys) return fail("not here", ErrorKind::kUnsupported);
    ++state_->saves;
    state_->key = key;
    return ok();
  }

 private:
  KeyLocation location_;
  std::shared_ptr<FakeStoreState> state_;
};

class SealedFileKeysTest : public ::testing::Test {
 protected:
  // Builds the stores anew on each call, so nothing but the shared states carries over between
  // calls, much as between two runs of a program. The Secret Service comes first and is thus
  // preferred for a new key.
  SealedFileKeys keys() {
    KeyStores stores;
    stores.push_back(std::make_unique<FakeKeyStore>(KeyLocation::kSecretService, secret_service_));
    stores.push_back(std::make_unique<FakeKeyStore>(KeyLocation::kKeyFile, key_file_));
    return SealedFileKeys(std::move(stores), "Purpose");
  }
  int saves() const { return secret_service_->saves + key_file_->saves; }

  std::shared_ptr<FakeStoreState> secret_service_ = std::make_shared<FakeStoreState>();
  std::shared_ptr<FakeStoreState> key_file_ = std::make_shared<FakeStoreState>();
};

TEST_F(SealedFileKeysTest, AKeyMovedBetweenStoresBothWaysStillOpensTheFile) {
  auto first = keys().seal("v1", {});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(secret_service_->key.has_value());
  EXPECT_EQ(sealedKeyLocation(*first), KeyLocation::kSecretService);
  const SecretBytes key = *secret_service_->key;

  // To the key file: found there, and the next write names that store.
  key_file_->key = key;
  secret_service_->key.reset();
  auto opened = keys().open(*first);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "v1");
  auto second = keys().seal("v2", *first);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(sealedKeyLocation(*second), KeyLocation::kKeyFile);

  // And back to the Secret Service.
  secret_service_->key = key;
  key_file_->key.reset();
  EXPECT_EQ(keys().open(*second), "v2");
  auto third = keys().seal("v3", *second);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(sealedKeyLocation(*third), KeyLocation::kSecretService);
  EXPECT_EQ(keys().open(*third), "v3");
  // Only the first seal made a key; the moves wrote the states directly and the later seals reused
  // it.
  EXPECT_EQ(saves(), 1) << "one key, made once";
}

TEST_F(SealedFileKeysTest, NoNewKeyIsMadeWhileASealedFileExists) {
  auto sealed = *keys().seal("v1", {});
  const SecretBytes key = *secret_service_->key;
  struct Row {
    const char* name;
    std::function<void()> arrange;
    // Expected from both open and seal, since both search through keyOpening.
    ErrorKind kind;
  };
  const std::vector<Row> rows = {
      {"both stores answer that they hold no key", [&] { secret_service_->key.reset(); }, ErrorKind::kInvalid},
      {"the named store does not answer", [&] { secret_service_->answers = false; }, ErrorKind::kTimeout},
      {"the named store does not answer and the other holds another key",
       [&] {
         // The key file's key is tried and fails to open the blob, yet the result is kTimeout
         // rather than kInvalid: the silent store may still hold the right key.
         secret_service_->answers = false;
         key_file_->key = *newSealKey();
       },
       ErrorKind::kTimeout},
      {"the stores hold other keys",
       [&] {
         secret_service_->key = *newSealKey();
         key_file_->key = *newSealKey();
       },
       ErrorKind::kInvalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    *secret_service_ = holding(key);
    *key_file_ = FakeStoreState{};
    row.arrange();
    // Taken after arrange, which may itself put a key there; the comparison below then shows that
    // seal left it alone.
    const auto stored_in_key_file = key_file_->key;
    auto opened = keys().open(sealed);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is(row.kind)) << opened.error().message();
    auto resealed = keys().seal("v2", sealed);
    ASSERT_FALSE(resealed.has_value());
    EXPECT_TRUE(resealed.error().is(row.kind)) << resealed.error().message();
    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(key_file_->key, stored_in_key_file);
  }
}

TEST_F(SealedFileKeysTest, TheNamedStoreIsAskedFirst) {
  key_file_->key = *newSealKey();
  auto sealed = *seal(*key_file_->key, "v1", "Purpose", KeyLocation::kKeyFile);
  // A load here would fail, but the key file's key opens the blob and ends the search before that.
  secret_service_->answers = false;
  EXPECT_EQ(keys().open(sealed), "v1");
  EXPECT_EQ(secret_service_->loads, 0) << "a slow Secret Service was asked for a key it does not keep";
}

TEST_F(SealedFileKeysTest, ANewFileReusesAStoredKeyOrMakesOneWhereItCanBeKept) {
  struct Row {
    const char* name;
    FakeStoreState secret_service;
    FakeStoreState key_file;
    // The store the new blob should name; nullopt means that sealing should fail.
    std::optional<KeyLocation> named;
    int saves;
  };
  const SecretBytes kept = *newSealKey();
  const std::vector<Row> rows = {
      {"both empty: the Secret Service", FakeStoreState(), FakeStoreState(), KeyLocation::kSecretService, 1},
      {"no Secret Service here", absent(), FakeStoreState(), KeyLocation::kKeyFile, 1},
      {"Secret Service silent", silent(), FakeStoreState(), KeyLocation::kKeyFile, 1},
      {"a key already in the key file", FakeStoreState(), holding(kept), KeyLocation::kKeyFile, 0},
      {"no store answers", silent(), silent(), std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    *secret_service_ = row.secret_service;
    *key_file_ = row.key_file;
    auto sealed = keys().seal("new", {});
    EXPECT_EQ(saves(), row.saves);
    if (!row.named) {
      ASSERT_FALSE(sealed.has_value());
      EXPECT_TRUE(sealed.error().is(ErrorKind::kTimeout)) << sealed.error().message();
      continue;
    }
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    EXPECT_EQ(sealedKeyLocation(*sealed), row.named);
    // With the Secret Service silent this still opens, because the blob names the key file and
    // that store is asked first.
    EXPECT_EQ(keys().open(*sealed), "new");
  }
}

TEST_F(SealedFileKeysTest, AFileOfTheFirstFormatOpensWithAKeyInEitherStore) {
  SecretBytes key(kSealKeySize);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  const std::string hex = "48584331a0a1a2a3a4a5a6a7a8a9aaab8974180d36ae61cd0711721c8b7674657331b5b62baccb7f4d42";
  SecretBytes old;
  for (std::size_t i = 0; i < hex.size(); i += 2) old.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  for (auto* holder : {secret_service_.get(), key_file_.get()}) {
    *secret_service_ = FakeStoreState{};
    *key_file_ = FakeStoreState{};
    holder->key = key;
    // This format names no store, so the Secret Service is asked first in both rounds; in the
    // second it answers that it is empty and the search goes on.
    EXPECT_EQ(keys().open(old), "old secret");
    auto resealed = keys().seal("new secret", old);
    ASSERT_TRUE(resealed.has_value());
    // The rewritten blob is in the second format and names the store where the key was found.
    EXPECT_EQ(sealedKeyLocation(*resealed),
              holder == secret_service_.get() ? KeyLocation::kSecretService : KeyLocation::kKeyFile);
  }
  EXPECT_EQ(saves(), 0);
}

}  // namespace
}  // namespace common
