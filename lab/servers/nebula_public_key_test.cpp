/*
 * Runs canonicalNebulaPublicKey over the output of the key generator and over a table of hand-made
 * texts. Accepted rows differ in line ends and outer blanks yet must give the same canonical text;
 * refused rows each spoil a marker, the key bytes or the number of lines.
 */
#include "lab/servers/nebula_public_key.h"

#include <gtest/gtest.h>

#include "lab/servers/test_support.h"

namespace lab {
namespace {

constexpr const char* kKey =
    "-----BEGIN NEBULA X25519 PUBLIC KEY-----\n"
    "RYX7iojAlRDekV5jLRTKYrg5uDlNitFmIbNFfewWQGw=\n"
    "-----END NEBULA X25519 PUBLIC KEY-----\n";

TEST(NebulaPublicKey, KeygenOutputIsAcceptedAsItStands) {
  testing::TempDir dir;
  const std::string key = testing::nebulaPublicKey(dir.path());
  // An empty optional is unequal to a string, so this checks acceptance and unchanged text at
  // once.
  EXPECT_EQ(canonicalNebulaPublicKey(key), key);
}

TEST(NebulaPublicKey, AcceptsOnlyOneX25519PublicKey) {
  const std::string body = "RYX7iojAlRDekV5jLRTKYrg5uDlNitFmIbNFfewWQGw=";
  const std::string begin = "-----BEGIN NEBULA X25519 PUBLIC KEY-----";
  const std::string end = "-----END NEBULA X25519 PUBLIC KEY-----";
  struct Row {
    std::string name, text;
    bool accepted;
  };
  // The 31-byte and 33-byte bodies are 44 characters long, like the good one: they end in "QA=="
  // and "QGxA" where it ends in "QGw=". The length of the text could not tell them apart, so these
  // rows need the check on decoded bytes.
  const Row rows[] = {
      {"as written", kKey, true},
      {"CRLF and surrounding blanks", "\r\n " + begin + "\r\n" + body + "\r\n" + end + "\r\n\n", true},
      {"no final line break", begin + "\n" + body + "\n" + end, true},
      {"private key", "-----BEGIN NEBULA X25519 PRIVATE KEY-----\n" + body + "\n-----END NEBULA X25519 PRIVATE KEY-----\n",
       false},
      {"signing key", "-----BEGIN NEBULA ED25519 PUBLIC KEY-----\n" + body + "\n-----END NEBULA ED25519 PUBLIC KEY-----\n",
       false},
      {"31 bytes", begin + "\nRYX7iojAlRDekV5jLRTKYrg5uDlNitFmIbNFfewWQA==\n" + end, false},
      {"33 bytes", begin + "\nRYX7iojAlRDekV5jLRTKYrg5uDlNitFmIbNFfewWQGxA\n" + end, false},
      {"not base64", begin + "\nRYX7iojAlRDekV5jLRTKYrg5uDlNitFmIbNFfew$QGw=\n" + end, false},
      {"two keys", std::string(kKey) + kKey, false},
      {"text after the key", std::string(kKey) + "; rm -rf /\n", false},
      {"header inside a line", "x" + begin + "\n" + body + "\n" + end, false},
      {"empty", "", false},
      {"huge", begin + "\n" + std::string(5000, 'A') + "\n" + end, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto canonical = canonicalNebulaPublicKey(row.text);
    EXPECT_EQ(canonical.has_value(), row.accepted);
    if (canonical) {
      EXPECT_EQ(*canonical, kKey);
    }
  }
}

}  // namespace
}  // namespace lab
