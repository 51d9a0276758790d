#include "diagnostics/bundlecrypto/key_choice.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {
namespace {

namespace fs = std::filesystem;

class KeyChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/diag-keychoice-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("PROGRAMDATA", dir_.c_str(), 1);
    overridePath_ = dir_ / "Korvane/Vantri/config/diag_encrypt.pem";
  }
  void TearDown() override {
    unsetenv("PROGRAMDATA");
    fs::remove_all(dir_);
  }
  void writeOverride(std::string_view text) {
    fs::create_directories(overridePath_.parent_path());
    std::ofstream(overridePath_) << text;
  }
  static std::string rsaPublicPem() {
    auto key = GenerateKeyPair(2048);
    return *publicKeyPEM(publicHalf(*key));
  }

  fs::path dir_;
  fs::path overridePath_;
};

TEST_F(KeyChoiceTest, OverrideWinsOverEmbedded) {
  EXPECT_EQ(OverridePublicKeyPath(), overridePath_.string());
  const std::string pem = rsaPublicPem();
  auto embedded = loadPubKeyBytes(pem);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(embedded->source, "embedded");

  writeOverride("override text");
  auto chosen = loadPubKeyBytes(pem);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->source, "override at " + overridePath_.string());
  EXPECT_EQ(chosen->pem, "override text");
}

TEST_F(KeyChoiceTest, PlaceholderIsRefusedWithTheWayOut) {
  auto embedded = loadPubKeyBytes(embeddedPubKeyPEM().find(kPlaceholderMarker) != std::string_view::npos
                                      ? embeddedPubKeyPEM()
                                      : std::string_view("x PLACEHOLDER-PUBLIC-KEY-NOT-FOR-USE x"));
  ASSERT_FALSE(embedded.has_value());
  EXPECT_EQ(embedded.error().message(),
            "public key (embedded) is the placeholder; generate a key pair with `vantri-diagnostics-decrypt keygen` "
            "and either rebuild with it embedded or place it at " +
                overridePath_.string());

  writeOverride("-----BEGIN PUBLIC KEY-----\nPLACEHOLDER-PUBLIC-KEY-NOT-FOR-USE\n-----END PUBLIC KEY-----\n");
  auto overridden = loadPubKeyBytes(rsaPublicPem());
  ASSERT_FALSE(overridden.has_value());
  EXPECT_TRUE(overridden.error().message().starts_with("public key (override at " + overridePath_.string() + ")"));
}

TEST_F(KeyChoiceTest, UnreadableOverrideIsAnError) {
  fs::create_directories(overridePath_);
  auto chosen = loadPubKeyBytes(rsaPublicPem());
  ASSERT_FALSE(chosen.has_value());
  EXPECT_TRUE(chosen.error().message().starts_with("read override key \"" + overridePath_.string() + "\": "))
      << chosen.error().message();
}

TEST_F(KeyChoiceTest, EllipticCurveOverrideFailsToParse) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), ec.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  writeOverride(std::string(data, static_cast<std::size_t>(len)));
  std::ofstream(dir_ / "in.zip") << "zip bytes";
  auto done = encryptBundle((dir_ / "in.zip").string(), (dir_ / "out.vtdiag").string());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "parse embedded public key: public key is *ecdsa.PublicKey, not RSA");
}

TEST_F(KeyChoiceTest, EncryptBundleWithAnOverrideKey) {
  writeOverride(rsaPublicPem());
  std::ofstream(dir_ / "in.zip") << "zip bytes";
  ASSERT_TRUE(encryptBundle((dir_ / "in.zip").string(), (dir_ / "out.vtdiag").string()).has_value());
  std::ifstream in(dir_ / "out.vtdiag", std::ios::binary);
  char magic[4];
  in.read(magic, 4);
  EXPECT_EQ(std::string_view(magic, 4), "VTDG");
  EXPECT_FALSE(encryptBundle((dir_ / "none.zip").string(), (dir_ / "x.vtdiag").string()).has_value());
}

}  // namespace
}  // namespace diag::bundlecrypto
