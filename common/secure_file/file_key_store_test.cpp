/*
 * Checks the file-backed key store through the KeyStore interface in a real temporary folder: a
 * missing key loads as an empty success, a saved one comes back unchanged from private storage,
 * and a malformed one fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "common/secure_file/key_store.h"
#include "test_support/temp_dir.h"

namespace common {
namespace {

class FileKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ / "keys";
  }

  test_support::TempDir scratch_{"hx-keystore"};
  // Initialised from scratch_, so it must stay declared after it.
  const std::filesystem::path root_ = scratch_.path();
  std::filesystem::path dir_;
};

TEST_F(FileKeyStoreTest, KeepsTheKeyInAPrivateFileInAPrivateFolder) {
  auto store = makeFileKeyStore(dir_, "test.key");
  auto empty = store->load();
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  auto key = *newSealKey();
  ASSERT_TRUE(store->save(key).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "test.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second store object has to read the key from disk, not from memory of the save.
  auto loaded = makeFileKeyStore(dir_, "test.key")->load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, key);
}

TEST_F(FileKeyStoreTest, AKeyFileOfTheWrongSizeIsRefused) {
  std::filesystem::create_directories(dir_);
  // Five bytes, where a key has kSealKeySize, 32.
  std::ofstream(dir_ / "test.key") << "short";
  auto loaded = makeFileKeyStore(dir_, "test.key")->load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::kInvalid);
}

}  // namespace
}  // namespace common
