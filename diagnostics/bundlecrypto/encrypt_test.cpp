/*
 * Encrypts generated plaintexts and checks the bundles with a second parser built directly on
 * OpenSSL, with the library's own Decrypt, and end to end by running the companion binary as a
 * subprocess. One RSA key pair serves the whole suite; before each test it is written as PEM into
 * a scratch directory, because the companion takes its key from a file. Tests encrypt in memory,
 * write the intact or damaged bundle beside the key, and judge the companion by its exit status
 * and the files it leaves. Literal offsets follow the header: magic at 0, version at 4,
 * fingerprint at 5, wrapped length at 13, wrapped key at 15.
 */
#include "diagnostics/bundlecrypto/encrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "diagnostics/bundlecrypto/decrypt.h"
#include "diagnostics/bundlecrypto/format.h"
#include "test_support/temp_dir.h"

namespace diag::bundlecrypto {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a caller expecting empty content must
// also check the companion's exit status.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each byte goes through uint8_t before widening, because a signed char of 0x80 or more would
// otherwise spread its sign into the higher bits. The bytes 80 00 00 10 give 0x80000010: a final
// chunk of 16 sealed bytes.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 8) | static_cast<std::uint8_t>(b[at + 3]);
}

// The fixed seed makes a failing input reproducible: mt19937 yields the same sequence everywhere,
// and each char keeps the low 8 bits of one draw.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

struct Chunk {
  bool final;
  // Ciphertext followed by the tag, so 16 bytes longer than the plaintext it carries.
  std::string sealed;
  // Position of the chunk's 4-byte header in the file; the sealed bytes start at offset + 4.
  std::size_t offset;
};

// An independent reading of the file format with OpenSSL calls of its own,
// so a fault shared by the tool's encrypt and decrypt code still shows.
struct Parsed {
  std::size_t wrappedSize = 0;
  std::string noncePrefix;
  std::vector<Chunk> chunks;
  std::string plain;
};

// Takes an undamaged file only, as its lengths are used without bounds checks. The checks are
// EXPECT rather than ASSERT because a fatal assertion returns void and cannot be used in a
// function that returns a value.
Parsed parseIndependently(const std::string& file, EVP_PKEY* privateKey) {
  Parsed p;
  EXPECT_EQ(file.substr(0, 4), "VTDG");
  EXPECT_EQ(file[4], 2);
  // A 2048-bit key stores 01 00 here, which is 1 * 256 + 0 = 256.
  p.wrappedSize = (std::size_t{static_cast<std::uint8_t>(file[13])} << 8) | static_cast<std::uint8_t>(file[14]);
  std::string wrapped = file.substr(15, p.wrappedSize);
  p.noncePrefix = file.substr(15 + p.wrappedSize, 8);

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
  // The set0 call hands the label to the context, which frees it with OPENSSL_free, hence the heap
  // copy instead of the literal. A label other than the one used for encryption makes the unwrap
  // fail.
  EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, OPENSSL_memdup("VTDG", 4), 4);
  unsigned char key[512];
  // On input the capacity of the buffer, on return the length of the unwrapped key. The capacity
  // must cover the whole modulus, 256 bytes for the suite's key, even though only 32 come out.
  std::size_t keyLen = sizeof(key);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx, key, &keyLen, reinterpret_cast<const unsigned char*>(wrapped.data()),
                             wrapped.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(keyLen, 32u);

  // 15 header bytes, the wrapped key and the 8-byte nonce prefix come first; with N = 256 the
  // first chunk starts at 279.
  std::size_t at = 23 + p.wrappedSize;
  // The index is not stored in the file. Counting it here ties each chunk to its position, since a
  // chunk opened under another index gets another nonce and fails its tag.
  for (std::uint32_t index = 0; at < file.size(); ++index) {
    std::uint32_t word = be32(file, at);
    Chunk c{(word & 0x80000000u) != 0, file.substr(at + 4, word & 0x7fffffffu), at};
    at += 4 + c.sealed.size();
    unsigned char nonce[12];
    std::copy(p.noncePrefix.begin(), p.noncePrefix.end(), nonce);
    // The index fills the last four nonce bytes, high byte first: chunk 1 ends in 00 00 00 01.
    nonce[8] = static_cast<unsigned char>(index >> 24);
    nonce[9] = static_cast<unsigned char>(index >> 16);
    nonce[10] = static_cast<unsigned char>(index >> 8);
    nonce[11] = static_cast<unsigned char>(index);
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    // The last 16 sealed bytes are the tag and are kept out of the ciphertext; a 16-byte chunk
    // therefore has an empty plaintext.
    std::string out(c.sealed.size() - 16, '\0');
    int len = 0;
    EVP_DecryptInit_ex(aes, EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_DecryptUpdate(aes, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(c.sealed.data()), static_cast<int>(out.size()));
    // The tag has to be set before the final call, which is the one that compares it; until then
    // the decrypted bytes are unverified.
    EVP_CIPHER_CTX_ctrl(aes, EVP_CTRL_GCM_SET_TAG, 16, c.sealed.data() + out.size());
    int tail = 0;
    EXPECT_EQ(EVP_DecryptFinal_ex(aes, reinterpret_cast<unsigned char*>(out.data()) + len, &tail), 1) << index;
    EVP_CIPHER_CTX_free(aes);
    p.plain += out;
    p.chunks.push_back(std::move(c));
  }
  return p;
}

class EncryptTest : public ::testing::Test {
 protected:
  // Generating an RSA key is slow, so it happens once for the suite. The copy on the heap shares
  // the underlying key through its shared_ptr.
  static void SetUpTestSuite() {
    auto key = GenerateKeyPair(2048);
    ASSERT_TRUE(key.has_value());
    key_ = new PrivateKey(*key);
  }
  static void TearDownTestSuite() { delete key_; }

  // A fatal failure here makes the framework skip the test body, so no test runs the companion
  // without its key file.
  void SetUp() override {
    auto pem = privateKeyPEM(*key_);
    ASSERT_TRUE(pem.has_value());
    writeAll(dir_ / "private.pem", *pem);
  }

  std::string encrypt(const std::string& plain) {
    std::istringstream in(plain);
    std::ostringstream out;
    auto done = Encrypt(in, out, publicHalf(*key_));
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return out.str();
  }

  // Runs the companion's decrypt; its exit status.
  int companionDecrypt(const fs::path& bundle, const fs::path& out) {
    // The shell discards both output streams, so callers learn only the exit status.
    std::string cmd = std::string(DECRYPT_BINARY) + " decrypt --key " + (dir_ / "private.pem").string() + " " +
                      bundle.string() + " --output " + out.string() + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    // An abnormal end gives -1, outside the 0-255 range of real exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static PrivateKey* key_;
  test_support::TempDir scratch_{"diag-crypto"};
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
};
PrivateKey* EncryptTest::key_ = nullptr;

// The format's boundary sizes: chunk layout, final bit, lengths, and the
// companion turns each back into the same bytes.
TEST_F(EncryptTest, VectorsAtChunkBoundariesDecryptThroughTheCompanion) {
  struct Row {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> sealedLengths;
  };
  // Each sealed length is the plaintext length plus 16. Empty input still gives one chunk, the
  // bare tag. Exactly 65536 bytes give a full chunk of 65552 and then an empty final one of 16,
  // while 65537 leave one byte for the last chunk: 1 + 16 = 17.
  const Row rows[] = {
      {"empty", 0, {16}},
      {"one byte short of a chunk", 65535, {65551}},
      {"exactly one chunk", 65536, {65552, 16}},
      {"one byte over a chunk", 65537, {65552, 17}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plain = randomBytes(row.size, static_cast<unsigned>(row.size));
    const std::string file = encrypt(plain);
    Parsed parsed = parseIndependently(file, key_->key.get());
    // RSA output is as long as the modulus: 2048 / 8 = 256.
    EXPECT_EQ(parsed.wrappedSize, 256u);
    // Fatal, because the loop below indexes the expected lengths by the parsed chunk count.
    ASSERT_EQ(parsed.chunks.size(), row.sealedLengths.size());
    for (std::size_t i = 0; i < parsed.chunks.size(); ++i) {
      EXPECT_EQ(parsed.chunks[i].sealed.size(), row.sealedLengths[i]) << i;
      EXPECT_EQ(parsed.chunks[i].final, i + 1 == parsed.chunks.size()) << i;
    }
    EXPECT_EQ(parsed.plain, plain);

    writeAll(dir_ / "b.vtdiag", file);
    // The companion refuses an existing output, so the previous row's zip has to go; on the first
    // row there is nothing to remove and that is no error.
    fs::remove(dir_ / "b.zip");
    ASSERT_EQ(companionDecrypt(dir_ / "b.vtdiag", dir_ / "b.zip"), 0);
    EXPECT_EQ(readAll(dir_ / "b.zip"), plain);
  }
}

// Encrypts the same input twice under one key: the fingerprint must identify the key, while the
// lengths agree and the secret-dependent part differs.
TEST_F(EncryptTest, HeaderCarriesTheFingerprintAndFreshRandomness) {
  const std::string a = encrypt("same input");
  const std::string b = encrypt("same input");
  auto fingerprint = PublicKeyFingerprint(publicHalf(*key_));
  ASSERT_TRUE(fingerprint.has_value());
  EXPECT_EQ(a.substr(5, 8), std::string(fingerprint->begin(), fingerprint->end()));
  EXPECT_EQ(a.size(), b.size());
  // From 15 on come the wrapped key, the nonce prefix and the chunks; equal bytes here would mean
  // that randomness was reused.
  EXPECT_NE(a.substr(15), b.substr(15));
}

// Every kind of damage makes the companion fail and leave no plaintext behind.
TEST_F(EncryptTest, DamagedBundlesAreRefusedWithoutPlaintext) {
  // Three full chunks and one of 100 bytes, so there is a middle chunk to damage and a short final
  // one.
  const std::string plain = randomBytes(3 * 65536 + 100, 7);
  const std::string good = encrypt(plain);
  Parsed parsed = parseIndependently(good, key_->key.get());
  ASSERT_EQ(parsed.chunks.size(), 4u);
  const std::size_t c0 = parsed.chunks[0].offset;
  const std::size_t c1 = parsed.chunks[1].offset;
  const std::size_t c3 = parsed.chunks[3].offset;
  // Header, ciphertext and tag of a full chunk: 4 + 65536 + 16 = 65556. Chunks 0 and 1 are both
  // full, so swapping them moves no other offset.
  const std::size_t chunkBytes = c1 - c0;

  // Works on a copy, so `good` stays intact for the other rows; the XOR is sure to change the
  // byte.
  auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  std::string swapped = good;
  swapped.replace(c0, chunkBytes, good.substr(c1, chunkBytes));
  swapped.replace(c1, chunkBytes, good.substr(c0, chunkBytes));
  std::string notFinal = good;
  // Bit 31 is the top bit of the header's first byte, so only the final mark changes and the
  // length survives.
  notFinal[c3] = static_cast<char>(notFinal[c3] & 0x7f);
  std::string earlyFinal = good;
  earlyFinal[c1] = static_cast<char>(earlyFinal[c1] | 0x80);

  struct Row {
    const char* name;
    std::string file;
  };
  // Offsets aim at one field each: c1 + 10 is the seventh ciphertext byte of chunk 1, c3 - 1 the
  // last tag byte of chunk 2, 20 lies in the wrapped key and 6 in the fingerprint. With the final
  // chunk dropped, the remaining tags all still match, so only the absent final mark can reveal
  // the cut.
  const Row rows[] = {
      {"ciphertext byte flipped", flip(good, c1 + 10)},
      {"tag byte flipped", flip(good, c3 - 1)},
      {"wrapped key flipped", flip(good, 20)},
      {"nonce prefix flipped", flip(good, 15 + parsed.wrappedSize)},
      {"fingerprint flipped", flip(good, 6)},
      {"final chunk dropped", good.substr(0, c3)},
      {"cut inside a chunk", good.substr(0, c1 + 100)},
      {"chunks reordered", swapped},
      {"final bit cleared", notFinal},
      {"final bit set early", earlyFinal},
      {"data after final chunk", good + "x"},
      {"bad magic", "VTDX" + good.substr(4)},
      {"empty file", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeAll(dir_ / "bad.vtdiag", row.file);
    EXPECT_NE(companionDecrypt(dir_ / "bad.vtdiag", dir_ / "bad.zip"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "bad.zip"));
    // Plaintext is written under the .part name first, so a leftover there would expose it as much
    // as the zip itself.
    EXPECT_FALSE(fs::exists(dir_ / "bad.zip.part"));
  }
  // The intact bundle goes through the same steps, which shows that the refusals above came from
  // the damage and not from the setup.
  writeAll(dir_ / "good.vtdiag", good);
  ASSERT_EQ(companionDecrypt(dir_ / "good.vtdiag", dir_ / "good.zip"), 0);
  EXPECT_EQ(readAll(dir_ / "good.zip"), plain);
}

// The companion writes the plaintext as a new owner-only file: a link planted
// at the temporary name or an existing output is refused and left alone.
TEST_F(EncryptTest, CompanionNeverWritesThroughPlantedNames) {
  writeAll(dir_ / "b.vtdiag", encrypt("zip bytes"));
  writeAll(dir_ / "victim", "precious");
  // The companion's temporary name is the output name plus ".part", so this link sits exactly
  // where it will try to create its file.
  fs::create_symlink(dir_ / "victim", dir_ / "linked.zip.part");
  writeAll(dir_ / "taken.zip", "someone's");
  struct Row {
    const char* name;
    fs::path out;
  };
  const Row rows[] = {{"link at the temporary name", dir_ / "linked.zip"}, {"existing output", dir_ / "taken.zip"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(companionDecrypt(dir_ / "b.vtdiag", row.out), 0);
  }
  EXPECT_EQ(readAll(dir_ / "victim"), "precious");
  // The failed run must not clean up a name it did not create.
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.zip.part"));
  EXPECT_FALSE(fs::exists(dir_ / "linked.zip"));
  EXPECT_EQ(readAll(dir_ / "taken.zip"), "someone's");

  // The child inherits the umask. With 0 nothing is masked off, so the 0600 checked below must
  // come from the companion itself. The old value is restored before the assertion, which could
  // leave the test early.
  const mode_t old = ::umask(0);
  const int status = companionDecrypt(dir_ / "b.vtdiag", dir_ / "fresh.zip");
  ::umask(old);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(readAll(dir_ / "fresh.zip"), "zip bytes");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "fresh.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Calls Decrypt in process because the error text is needed. The other key has the same size, so
// the wrapped length cannot give the mismatch away.
TEST_F(EncryptTest, WrongKeyIsNamedByFingerprint) {
  auto other = GenerateKeyPair(2048);
  ASSERT_TRUE(other.has_value());
  std::istringstream in(encrypt("data"));
  std::ostringstream out;
  auto done = Decrypt(in, out, *other);
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message().find("not to this key"), std::string::npos) << done.error().message();
}

// The companion's keygen makes the deployment's key shape: 4,096 bits,
// private key 0600, public key the 814-byte CRLF PEM, N = 512.
TEST_F(EncryptTest, CompanionKeygenMakesA4096BitPair) {
  const fs::path priv = dir_ / "k.pem";
  const fs::path pub = dir_ / "k.pub.pem";
  std::string cmd = std::string(DECRYPT_BINARY) + " keygen --private " + priv.string() + " --public " +
                    pub.string() + " >/dev/null";
  // No --bits is passed, so this exercises the default size.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pubPem = readAll(pub);
  EXPECT_EQ(pubPem.size(), 814u);
  EXPECT_NE(pubPem.find("\r\n"), std::string::npos);
  auto key = ParsePublicKeyPEM(pubPem);
  ASSERT_TRUE(key.has_value());
  std::istringstream in(std::string("x"));
  std::ostringstream out;
  ASSERT_TRUE(Encrypt(in, out, *key).has_value());
  // 4096 / 8 = 512, stored as 02 00.
  EXPECT_EQ(static_cast<std::uint8_t>(out.str()[13]) * 256 + static_cast<std::uint8_t>(out.str()[14]), 512);

  // The same command again: the private key path is now taken.
  EXPECT_NE(std::system(cmd.c_str()), 0) << "keygen must not overwrite an existing key";
}

}  // namespace
}  // namespace diag::bundlecrypto
