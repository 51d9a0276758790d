/*
 * Checks the blob format from outside: what seal writes, what openSealed refuses and what
 * sealedKeyLocation reads. Most blobs are made by seal and some then damaged; the first-format
 * blob is a fixed one, since seal writes only the second format.
 */
#include "common/secure_file/seal.h"

#include <gtest/gtest.h>

#include <functional>

namespace common {
namespace {

TEST(SealTest, OpensWithTheSameKeyAndDescription) {
  auto key = newSealKey();
  ASSERT_TRUE(key.has_value());
  auto sealed = seal(*key, "secret text", "Purpose", KeyLocation::kKeyFile);
  ASSERT_TRUE(sealed.has_value());
  std::string as_text(sealed->begin(), sealed->end());
  EXPECT_EQ(as_text.find("secret text"), std::string::npos);
  auto opened = openSealed(*key, *sealed, "Purpose");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "secret text");
}

TEST(SealTest, RefusesEveryChangedInput) {
  auto key = *newSealKey();
  auto other_key = *newSealKey();
  auto sealed = *seal(key, "secret text", "Purpose", KeyLocation::kSecretService);
  // The rows fail at different points, some before decryption and some at the tag check, so only
  // the failure itself is compared.
  struct Row {
    const char* name;
    std::function<Result<std::string>()> open;
  };
  const std::vector<Row> rows = {
      {"other key", [&] { return openSealed(other_key, sealed, "Purpose"); }},
      {"other description", [&] { return openSealed(key, sealed, "Other"); }},
      {"byte changed",
       [&] {
         auto changed = sealed;
         // The blob is 44 bytes, so this is byte 22; header and nonce take the first 17, which
         // puts the change in the ciphertext.
         changed[changed.size() / 2] ^= 0x01;
         return openSealed(key, changed, "Purpose");
       }},
      {"truncated",
       [&] {
         auto cut = sealed;
         // The remaining 43 bytes still pass the length check; what is then read as the tag starts
         // one byte early, and the check fails.
         cut.pop_back();
         return openSealed(key, cut, "Purpose");
       }},
      {"not sealed",
       [&] {
         return openSealed(key, SecretBytes{'a', 'b'}, "Purpose");
       }},
      {"short key", [&] { return openSealed(SecretBytes(16), sealed, "Purpose"); }},
      {"store byte changed",
       [&] {
         auto moved = sealed;
         // A valid store byte, so the header is accepted; the tag fails because the byte is part
         // of the associated data.
         moved[4] = static_cast<unsigned char>(KeyLocation::kKeyFile);
         return openSealed(key, moved, "Purpose");
       }},
      {"unknown store byte",
       [&] {
         auto moved = sealed;
         // No KeyLocation has this value, so headerSize refuses the blob before any decryption.
         moved[4] = 9;
         return openSealed(key, moved, "Purpose");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = row.open();
    EXPECT_FALSE(opened.has_value());
  }
}

TEST(SealTest, EachSealUsesAFreshNonce) {
  auto key = *newSealKey();
  // With key, text, description and store equal, only the nonce can make the two blobs differ.
  EXPECT_NE(*seal(key, "same", "P", KeyLocation::kKeyFile), *seal(key, "same", "P", KeyLocation::kKeyFile));
}

TEST(SealTest, TheBlobNamesTheStoreOfItsKey) {
  auto key = *newSealKey();
  for (KeyLocation location : {KeyLocation::kSecretService, KeyLocation::kKeyFile}) {
    auto sealed = *seal(key, "x", "P", location);
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "HXC2");
    EXPECT_EQ(sealedKeyLocation(sealed), location);
  }
  // The magic is right, but 7 names no store.
  EXPECT_EQ(sealedKeyLocation(SecretBytes{'H', 'X', 'C', '2', 7}), std::nullopt);
  EXPECT_EQ(sealedKeyLocation(SecretBytes{'x'}), std::nullopt);
}

// A blob of the first format, "HXC1" without a store byte, as files written
// before the store was recorded hold it: key 00..1f, nonce a0..ab.
TEST(SealTest, BlobsOfTheFirstFormatStillOpen) {
  SecretBytes key(kSealKeySize);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  const std::string hex = "48584331a0a1a2a3a4a5a6a7a8a9aaab8974180d36ae61cd0711721c8b7674657331b5b62baccb7f4d42";
  SecretBytes old;
  for (std::size_t i = 0; i < hex.size(); i += 2) old.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(sealedKeyLocation(old), std::nullopt);
  auto opened = openSealed(key, old, "Purpose");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "old secret");
  // The first format binds the description too.
  EXPECT_FALSE(openSealed(key, old, "Other").has_value());
}

}  // namespace
}  // namespace common
