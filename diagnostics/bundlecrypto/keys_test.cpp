/*
 * Checks that keys survive the trip through PEM, comparing fingerprints instead of key objects,
 * and that refused input gives the exact message. One 2048-bit pair serves the whole suite because
 * generating RSA keys is slow; the tests only read it, so their order does not matter.
 */
#include "diagnostics/bundlecrypto/keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace diag::bundlecrypto {
namespace {

// Writes the public half of `key` with OpenSSL directly, so the parser is also tested on text that
// publicKeyPEM did not make. For PKCS #1 the DER is encoded first and then framed under its own
// block type, which is what ParsePublicKeyPEM chooses its decoder by.
std::string pemOf(EVP_PKEY* key, bool pkcs1) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (pkcs1) {
    unsigned char* der = nullptr;
    int len = i2d_PublicKey(key, &der);
    PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", der, len);
    OPENSSL_free(der);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), key);
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

class KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto key = GenerateKeyPair(2048);
    ASSERT_TRUE(key.has_value());
    key_ = new PrivateKey(*key);
  }
  // If generation failed, key_ is still null, which delete accepts.
  static void TearDownTestSuite() { delete key_; }
  static PrivateKey* key_;
};
PrivateKey* KeysTest::key_ = nullptr;

// The fingerprint is of the SubjectPublicKeyInfo, whichever PEM form the key came in.
TEST_F(KeysTest, BothPublicFormsParseToTheSameFingerprint) {
  // The line in front shows that text before the first block is skipped.
  auto spki = ParsePublicKeyPEM("leading text\n" + pemOf(key_->key.get(), false));
  auto pkcs1 = ParsePublicKeyPEM(pemOf(key_->key.get(), true));
  ASSERT_TRUE(spki.has_value()) << spki.error().message();
  ASSERT_TRUE(pkcs1.has_value()) << pkcs1.error().message();
  auto a = PublicKeyFingerprint(*spki);
  auto b = PublicKeyFingerprint(*pkcs1);
  // The third fingerprint comes from the generated key itself, with no PEM in between.
  auto c = PublicKeyFingerprint(publicHalf(*key_));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);

  auto other = GenerateKeyPair(2048);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*PublicKeyFingerprint(publicHalf(*other)), *a);
}

TEST_F(KeysTest, RefusedPEMInputs) {
  // An elliptic curve key in a "PUBLIC KEY" block decodes without error, so only the RSA check can
  // refuse it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_NE(ec, nullptr);
  struct Row {
    const char* name;
    std::string pem;
    std::string want;
  };
  const Row rows[] = {
      {"no block", "just text", "no PEM block found"},
      {"certificate block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "unsupported PEM block type \"CERTIFICATE\""},
      {"elliptic curve key", pemOf(ec.get(), false), "public key is *ecdsa.PublicKey, not RSA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto key = ParsePublicKeyPEM(row.pem);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), row.want);
  }
}

TEST_F(KeysTest, PrivateKeyRoundTripsThroughPEM) {
  auto pem = privateKeyPEM(*key_);
  ASSERT_TRUE(pem.has_value());
  auto back = ParsePrivateKeyPEM(*pem);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Equal fingerprints prove that the public halves match; the private numbers are not compared.
  EXPECT_EQ(*PublicKeyFingerprint(publicHalf(*back)), *PublicKeyFingerprint(publicHalf(*key_)));
  EXPECT_FALSE(ParsePrivateKeyPEM("nothing").has_value());
}

TEST_F(KeysTest, PublicPEMHasCRLFLines) {
  auto pem = publicKeyPEM(publicHalf(*key_));
  ASSERT_TRUE(pem.has_value());
  EXPECT_TRUE(pem->starts_with("-----BEGIN PUBLIC KEY-----\r\n"));
  EXPECT_TRUE(pem->ends_with("-----END PUBLIC KEY-----\r\n"));
  for (std::size_t i = 0; i < pem->size(); ++i) {
    if ((*pem)[i] == '\n') {
      ASSERT_EQ((*pem)[i - 1], '\r') << i;
    }
  }
  // The added carriage returns must not stop the parser from reading the text back.
  auto back = ParsePublicKeyPEM(*pem);
  ASSERT_TRUE(back.has_value());
}

}  // namespace
}  // namespace diag::bundlecrypto
