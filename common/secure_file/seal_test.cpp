#include "common/secure_file/seal.h"

#include <gtest/gtest.h>

#include <functional>

namespace common {
namespace {

TEST(SealTest, OpensWithTheSameKeyAndDescription) {
  auto key = newSealKey();
  ASSERT_TRUE(key.has_value());
  auto sealed = seal(*key, "secret text", "Purpose");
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
  auto sealed = *seal(key, "secret text", "Purpose");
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
         changed[changed.size() / 2] ^= 0x01;
         return openSealed(key, changed, "Purpose");
       }},
      {"truncated",
       [&] {
         auto cut = sealed;
         cut.pop_back();
         return openSealed(key, cut, "Purpose");
       }},
      {"not sealed",
       [&] {
         return openSealed(key, SecretBytes{'a', 'b'}, "Purpose");
       }},
      {"short key", [&] { return openSealed(SecretBytes(16), sealed, "Purpose"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = row.open();
    EXPECT_FALSE(opened.has_value());
  }
}

TEST(SealTest, EachSealUsesAFreshNonce) {
  auto key = *newSealKey();
  EXPECT_NE(*seal(key, "same", "P"), *seal(key, "same", "P"));
}

}  // namespace
}  // namespace common
