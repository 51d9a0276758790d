/*
 * Runs both Base64 forms over tables of cases. The first test checks each row in both directions,
 * so encoder and decoder cannot share an error unnoticed; the second lists texts that have to be
 * refused.
 */
#include "lab/servers/base64url.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(Base64Url, EncodesTheRfc4648VectorsInBothForms) {
  struct Row {
    std::string bytes, url, standard;
  };
  // The last row is the one that tells the alphabets apart: its bits 111110, 111111 and 1111(00)
  // are 62, 63 and 60, and only 62 and 63 differ.
  const Row rows[] = {
      {"", "", ""},           {"f", "Zg", "Zg=="},         {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg", "Zm9vYg=="}, {"\xfb\xff", "-_8", "+/8="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(base64UrlEncode(row.bytes), row.url);
    EXPECT_EQ(base64UrlDecode(row.url), row.bytes);
    EXPECT_EQ(base64Encode(row.bytes), row.standard);
    EXPECT_EQ(base64Decode(row.standard), row.bytes);
  }
}

TEST(Base64Url, RefusesTextNoEncoderWrites) {
  struct Row {
    std::string name, text;
    bool url;
  };
  // "Zh" would also read as "f" if its unused bits were ignored, giving one value two texts.
  const Row rows[] = {
      {"padding in url form", "Zg==", true},
      {"standard alphabet in url form", "+/8", true},
      {"single trailing character", "Zm9vY", true},
      {"non-zero unused bits", "Zh", true},
      {"blank", "Zm 9v", true},
      {"url alphabet in standard form", "-_8=", false},
      {"standard form without padding", "Zg", false},
      {"three padding characters", "Z===", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.url ? base64UrlDecode(row.text) : base64Decode(row.text));
  }
}

}  // namespace
}  // namespace lab
