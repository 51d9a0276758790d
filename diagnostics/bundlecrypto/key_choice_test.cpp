/*
 * Exercises the choice of public key against a real override file and checks that encrypting a
 * bundle leaves a whole file or none. The fixture points PROGRAMDATA at a scratch directory, so
 * the override path resolves inside it and the machine's own configuration is not read. Tests
 * write key text there, or leave it absent, and compare the source, message and error kind that
 * come back.
 */
#include "diagnostics/bundlecrypto/key_choice.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/bundlecrypto/keys.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace diag::bundlecrypto {
namespace {

namespace fs = std::filesystem;

class KeyChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { overridePath_ = dir_ / "Korvane/Vantri/config/diag_encrypt.pem"; }
  // Replaces any earlier override, so a test can call it repeatedly; directories that already
  // exist are no error.
  void writeOverride(std::string_view text) {
    fs::create_directories(overridePath_.parent_path());
    std::ofstream(overridePath_) << text;
  }
  static std::string rsaPublicPem() {
    auto key = GenerateKeyPair(2048);
    return *publicKeyPEM(publicHalf(*key));
  }

  test_support::TempDir scratch_{"diag-keychoice"};
  const fs::path dir_ = scratch_.path();
  // Members initialise in declaration order, so this must follow dir_, whose path it puts in the
  // environment. It is also destroyed before the scratch directory.
  test_support::EnvScope programData_{"PROGRAMDATA", dir_.string()};
  fs::path overridePath_;
};

TEST_F(KeyChoiceTest, OverrideWinsOverEmbedded) {
  EXPECT_EQ(OverridePublicKeyPath(), overridePath_.string());
  const std::string pem = rsaPublicPem();
  // No override has been written yet, so the argument itself must come back.
  auto embedded = loadPubKeyBytes(pem);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(embedded->source, "embedded");

  // Not a key at all: loadPubKeyBytes only chooses text, and parsing is left to loadBundleKey.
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
  // The embedded argument is a usable key, so the refusal shows that a placeholder override does
  // not fall back to it.
  auto overridden = loadPubKeyBytes(rsaPublicPem());
  ASSERT_FALSE(overridden.has_value());
  EXPECT_TRUE(overridden.error().message().starts_with("public key (override at " + overridePath_.string() + ")"));
}

TEST_F(KeyChoiceTest, UnreadableOverrideIsAnError) {
  // A directory at the file's path exists but cannot be read as a file, which gives an error other
  // than not-found.
  fs::create_directories(overridePath_);
  auto chosen = loadPubKeyBytes(rsaPublicPem());
  ASSERT_FALSE(chosen.has_value());
  EXPECT_TRUE(chosen.error().message().starts_with("read override key \"" + overridePath_.string() + "\": "))
      << chosen.error().message();
}

TEST_F(KeyChoiceTest, EllipticCurveOverrideFailsToParse) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // Writes a well-formed "PUBLIC KEY" block, so parsing gets past the PEM and fails on the key's
  // algorithm.
  PEM_write_bio_PUBKEY(bio.get(), ec.get());
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminating NUL, so it is copied by length
  // while the BIO is alive.
  long len = BIO_get_mem_data(bio.get(), &data);
  writeOverride(std::string(data, static_cast<std::size_t>(len)));
  auto chosen = loadBundleKey();
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().message(), "parse embedded public key: public key is *ecdsa.PublicKey, not RSA");
}

// Keys below 2048 bits are refused; 2048 is enough.
TEST_F(KeyChoiceTest, ShortKeysAreRefused) {
  struct Row {
    const char* name;
    int bits;
    bool accepted;
  };
  // 2047 and 2048 sit on either side of the limit and catch a comparison that is off by one.
  const Row rows[] = {{"1024 bits", 1024, false}, {"2047 bits", 2047, false}, {"2048 bits", 2048, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto key = GenerateKeyPair(row.bits);
    ASSERT_TRUE(key.has_value());
    fs::remove(overridePath_);
    writeOverride(*publicKeyPEM(publicHalf(*key)));
    auto chosen = loadBundleKey();
    EXPECT_EQ(chosen.has_value(), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(chosen.error().message(), "public key (override at " + overridePath_.string() + ") has " +
                                              std::to_string(row.bits) + " bits; at least 2048 are required");
    }
  }
}

// The bundle is written whole and closed; a zip that cannot be read leaves
// no bundle behind.
TEST_F(KeyChoiceTest, EncryptBundleWritesOrDiscards) {
  writeOverride(rsaPublicPem());
  auto key = loadBundleKey();
  ASSERT_TRUE(key.has_value());
  struct Row {
    const char* name;
    bool readable;
  };
  for (const Row& row : {Row{"a zip", true}, Row{"a zip that cannot be read", false}}) {
    SCOPED_TRACE(row.name);
    const fs::path out = dir_ / (std::string(row.readable ? "good" : "bad") + ".vtdiag");
    auto file = bundle::NewFile::create(out.string());
    ASSERT_TRUE(file.has_value());
    std::istringstream good("zip bytes");
    std::ifstream missing(dir_ / "none.zip", std::ios::binary);
    // The cast gives both branches the type std::istream, so the result can bind to one reference.
    // `missing` names a file that does not exist and is already in a failed state before
    // encryption starts.
    std::istream& zip = row.readable ? static_cast<std::istream&>(good) : missing;
    auto done = encryptBundle(zip, *key, **file);
    EXPECT_EQ(done.has_value(), row.readable);
    EXPECT_EQ(fs::exists(out), row.readable);
    // A refused row has no file left to inspect.
    if (!row.readable) continue;
    std::ifstream in(out, std::ios::binary);
    char magic[4];
    in.read(magic, 4);
    // The array has no terminating NUL, so the length is given.
    EXPECT_EQ(std::string_view(magic, 4), "VTDG");
  }
}

// The placeholder means no key yet: a not-found kind that a run can tell apart.
TEST_F(KeyChoiceTest, PlaceholderIsOfTheNotFoundKind) {
  writeOverride("-----BEGIN PUBLIC KEY-----\nPLACEHOLDER-PUBLIC-KEY-NOT-FOR-USE\n-----END PUBLIC KEY-----\n");
  auto chosen = loadBundleKey();
  ASSERT_FALSE(chosen.has_value());
  EXPECT_TRUE(common::isNotFound(chosen.error()));
  // A damaged key must keep a different kind from an absent one, or a run would mistake a broken
  // override for an installation without a key.
  writeOverride("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n");
  auto broken = loadBundleKey();
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(common::isNotFound(broken.error())) << broken.error().message();
}

}  // namespace
}  // namespace diag::bundlecrypto
