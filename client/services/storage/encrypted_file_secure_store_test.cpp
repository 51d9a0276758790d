#include "client/services/storage/encrypted_file_secure_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace app {
namespace {

class EncryptedFileSecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hx-securestore-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    folder_ = root_ / "HalcyraAccess";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::unique_ptr<EncryptedFileSecureStore> open(const std::string& key_file = "store.key") {
    return std::make_unique<EncryptedFileSecureStore>(folder_, common::makeFileKeyStore(root_ / "keys", key_file));
  }

  std::string fileBytes() {
    std::ifstream in(folder_ / "secure_store.dat", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
};

TEST_F(EncryptedFileSecureStoreTest, EntriesSurviveAReopenAndAreNotReadableOnDisk) {
  auto store = open();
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EncryptedFileSecureStoreTest, AFileThatTheKeyDoesNotOpenFailsUntilRemoveAll) {
  open()->write("pki/org/net", "record");
  auto foreign = open("other.key");
  try {
    foreign->read("pki/org/net");
    FAIL() << "a foreign key opened the store";
  } catch (const SecureStoreError& e) {
    EXPECT_EQ(e.code(), "decrypt");
  }
  foreign->removeAll();
  EXPECT_FALSE(std::filesystem::exists(foreign->path()));
  EXPECT_EQ(foreign->read("pki/org/net"), std::nullopt);
  foreign->write("pki/org/net", "again");
  EXPECT_EQ(open("other.key")->read("pki/org/net"), "again");
}

}  // namespace
}  // namespace app
