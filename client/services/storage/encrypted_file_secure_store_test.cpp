/*
 * Runs the sealed store against real files in a temporary folder and looks at both its answers and
 * the bytes and modes it leaves on disk. Each test opens several store objects over the same
 * folder, so data passes between them only through the file and the key stores. The cases are a
 * normal reopen, a key that does not fit the file, and a key store that stops answering for a
 * while.
 */
#include "client/services/storage/encrypted_file_secure_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "test_support/temp_dir.h"

namespace app {
namespace {

class EncryptedFileSecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only names the folder; the store has to create it, which lets the first test check the mode
    // it gets.
    folder_ = root_ / "HalcyraAccess";
  }

  // Another key file name gives a store over the same data file but with a different key.
  std::unique_ptr<EncryptedFileSecureStore> open(const std::string& key_file = "store.key") {
    return std::make_unique<EncryptedFileSecureStore>(folder_, common::makeFileKeyStore(root_ / "keys", key_file));
  }

  std::string fileBytes() {
    std::ifstream in(folder_ / "secure_store.dat", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Must stay declared before root_, which is initialised from its path; members are initialised
  // in the order of declaration.
  test_support::TempDir scratch_{"hx-securestore"};
  const std::filesystem::path root_ = scratch_.path();
  std::filesystem::path folder_;
};

TEST_F(EncryptedFileSecureStoreTest, EntriesSurviveAReopenAndAreNotReadableOnDisk) {
  auto store = open();
  // No file exists yet, and that reads as "not stored" rather than as a failure.
  EXPECT_EQ(store->read("keyPair/org/net"), std::nullopt);
  store->write("keyPair/org/net", R"({"PrivateKey":"PRIVATE-KEY-TEXT"})");
  store->write("nebula_certs", "{}");
  store->remove("nebula_certs");
  store->remove("never-stored");

  auto reopened = open();
  EXPECT_EQ(reopened->read("keyPair/org/net"), R"({"PrivateKey":"PRIVATE-KEY-TEXT"})");
  EXPECT_EQ(reopened->read("nebula_certs"), std::nullopt);
  EXPECT_EQ(fileBytes().find("PRIVATE-KEY-TEXT"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(store->path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions alone to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EncryptedFileSecureStoreTest, AFileThatTheKeyDoesNotOpenFailsUntilRemoveAll) {
  open()->write("pki/org/net", "record");
  auto foreign = open("other.key");
  try {
    foreign->read("pki/org/net");
    // FAIL returns from the test without throwing, so the handler below does not catch it.
    FAIL() << "a foreign key opened the store";
  } catch (const SecureStoreError& e) {
    EXPECT_EQ(e.code(), "decrypt");
  }
  // Needs no fitting key, as it deletes the file unopened. The next write then starts a new file
  // under the key of this store.
  foreign->removeAll();
  EXPECT_FALSE(std::filesystem::exists(foreign->path()));
  EXPECT_EQ(foreign->read("pki/org/net"), std::nullopt);
  foreign->write("pki/org/net", "again");
  EXPECT_EQ(open("other.key")->read("pki/org/net"), "again");
}

// A Secret Service that holds the key but does not answer in time.
class SilentKeyStore final : public common::KeyStore {
 public:
  // Both values are shared with the test, so the key outlives each store object and the answers
  // can be switched off and on between them.
  explicit SilentKeyStore(std::shared_ptr<bool> answers, std::shared_ptr<std::optional<common::SecretBytes>> key)
      : answers_(std::move(answers)), key_(std::move(key)) {}
  common::KeyLocation location() const override { return common::KeyLocation::kSecretService; }
  common::Result<std::optional<common::SecretBytes>> load() override {
    // A timeout is an error, unlike the empty optional returned below, which says that no key is
    // stored.
    if (!*answers_) return common::fail("did not answer", common::ErrorKind::kTimeout);
    return *key_;
  }
  common::Status save(const common::SecretBytes& key) override {
    if (!*answers_) return common::fail("did not answer", common::ErrorKind::kTimeout);
    *key_ = key;
    return common::ok();
  }

 private:
  std::shared_ptr<bool> answers_;
  std::shared_ptr<std::optional<common::SecretBytes>> key_;
};

TEST_F(EncryptedFileSecureStoreTest, ASilentKeyStoreFailsWithKeyAndNoNewKeyReplacesTheFile) {
  auto answers = std::make_shared<bool>(true);
  auto key = std::make_shared<std::optional<common::SecretBytes>>();
  auto open_both = [&] {
    common::KeyStores stores;
    stores.push_back(std::make_unique<SilentKeyStore>(answers, key));
    // The second key store works throughout, so a wrong fallback to it would leave a key file that
    // the test can find.
    stores.push_back(common::makeFileKeyStore(root_ / "keys", "store.key"));
    return std::make_unique<EncryptedFileSecureStore>(folder_, std::move(stores));
  };
  open_both()->write("keyPair/org/net", "pair");
  // Shows that the key went to the first store; otherwise silencing that store would prove
  // nothing.
  ASSERT_TRUE(key->has_value());
  const std::string before = fileBytes();

  *answers = false;
  // The write matters most: it replaces the whole file, so going on under a new key would lose the
  // stored pair.
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { open_both()->read("keyPair/org/net"); }, [&] { open_both()->write("other", "x"); }}) {
    try {
      attempt();
      FAIL() << "the store answered without its key";
    } catch (const SecureStoreError& e) {
      EXPECT_EQ(e.code(), "key");
    }
  }
  EXPECT_EQ(fileBytes(), before);
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys" / "store.key"));

  *answers = true;
  // The failure was temporary: the same key opens the unchanged file again.
  EXPECT_EQ(open_both()->read("keyPair/org/net"), "pair");
}

}  // namespace
}  // namespace app
