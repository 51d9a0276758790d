/*
 * Turns an encrypted bundle back into the plain zip, as a stream. The header is read in file
 * order: magic, version, key fingerprint, wrapped key length, wrapped key, nonce prefix. The
 * private key unwraps the content key, and then each chunk is read, authenticated and written
 * before the next is read. An error can therefore come after earlier chunks are already in `out`,
 * so the output counts as complete only when Decrypt returns ok.
 */
#include "diagnostics/bundlecrypto/decrypt.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <vector>

#include "common/format.h"
#include "diagnostics/bundlecrypto/aead.h"
#include "diagnostics/bundlecrypto/format.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

namespace {

bool readExactly(std::istream& in, void* buffer, std::size_t size) {
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  // Counting the bytes and not asking the stream's state makes any short read a failure, at the
  // end of input or on an error.
  return static_cast<std::size_t>(in.gcount()) == size;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += common::sprintf("%02x", b);
  return out;
}

common::Result<std::vector<unsigned char>> unwrapKey(const PrivateKey& key, std::span<const unsigned char> wrapped) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return std::unexpected(opensslError("set up RSA-OAEP"));
  if (auto oaep = setUpOaep(ctx.get()); !oaep) return std::unexpected(oaep.error());
  std::size_t len = 0;
  // The first call, without a buffer, gives only an upper bound for the length. The second sets
  // the real one, to which the vector is then cut.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, wrapped.data(), wrapped.size()) != 1) {
    return std::unexpected(opensslError("RSA-OAEP"));
  }
  std::vector<unsigned char> plain(len);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, wrapped.data(), wrapped.size()) != 1) {
    return std::unexpected(opensslError("RSA-OAEP"));
  }
  plain.resize(len);
  return plain;
}

}  // namespace

common::Status Decrypt(std::istream& in, std::ostream& out, const PrivateKey& key) {
  std::array<char, 5> head;
  if (!readExactly(in, head.data(), head.size()) || std::string_view(head.data(), 4) != kMagic) {
    return common::fail("not an encrypted diagnostics bundle (bad magic)", common::ErrorKind::kInvalid);
  }
  // char may be signed, so without the cast a byte of 128 or more would compare and print as a
  // negative number.
  if (static_cast<std::uint8_t>(head[4]) != kFormatVersion) {
    return common::fail(common::sprintf("unsupported bundle version %d", static_cast<std::uint8_t>(head[4])),
                        common::ErrorKind::kUnsupported);
  }
  Fingerprint fileFingerprint;
  std::array<std::uint8_t, 2> lenBytes;
  if (!readExactly(in, fileFingerprint.data(), fileFingerprint.size()) ||
      !readExactly(in, lenBytes.data(), lenBytes.size())) {
    return common::fail("truncated bundle header", common::ErrorKind::kInvalid);
  }
  // Compared before the private key is used, so a wrong key gets a message naming both
  // fingerprints and not a bare RSA failure.
  auto ours = PublicKeyFingerprint(publicHalf(key));
  if (!ours) return std::unexpected(ours.error());
  if (*ours != fileFingerprint) {
    return common::fail(common::sprintf("bundle is encrypted to key %s, not to this key (%s)", hex(fileFingerprint),
                                        hex(*ours)),
                        common::ErrorKind::kInvalid);
  }
  // Highest byte first: 2, 0 means 512. The bound is checked before the buffer is allocated.
  const std::size_t wrappedSize = (std::size_t{lenBytes[0]} << 8) | lenBytes[1];
  if (wrappedSize == 0 || wrappedSize > kMaxWrappedKeySize) {
    return common::fail(common::sprintf("bad wrapped key length %d", wrappedSize), common::ErrorKind::kInvalid);
  }
  std::vector<unsigned char> wrapped(wrappedSize);
  std::array<std::uint8_t, kNoncePrefixSize> prefix;
  if (!readExactly(in, wrapped.data(), wrapped.size()) || !readExactly(in, prefix.data(), prefix.size())) {
    return common::fail("truncated bundle header", common::ErrorKind::kInvalid);
  }
  auto contentKey = unwrapKey(key, wrapped);
  if (!contentKey) return common::fail(common::errorf("unwrap aes key: %w", contentKey.error()));
  // The fixed-size span below takes exactly this many bytes on trust, so any other length must
  // stop here.
  if (contentKey->size() != kContentKeySize) {
    return common::fail(common::sprintf("unwrapped key has %d bytes", contentKey->size()), common::ErrorKind::kInvalid);
  }
  Aead aead(std::span<const std::uint8_t, kContentKeySize>(contentKey->data(), kContentKeySize), prefix);
  // Aead holds its own copy of the key, so this one is wiped as soon as it has been handed over.
  OPENSSL_cleanse(contentKey->data(), contentKey->size());

  // Room for the largest sealed chunk, reused for each one; the length check in the loop keeps
  // reads within it.
  std::vector<char> sealed(kChunkSize + kTagSize);
  std::string plain;
  for (std::uint64_t index = 0;; ++index) {
    // The index is 64 bits wide so that this test can be true; a 32-bit counter would wrap to 0
    // and repeat nonces.
    if (index > 0xFFFFFFFFull) return common::fail("too many chunks for the chunk counter", common::ErrorKind::kInvalid);
    std::array<std::uint8_t, 4> chunkHeader;
    if (!readExactly(in, chunkHeader.data(), chunkHeader.size())) {
      return common::fail(common::sprintf("truncated bundle: chunk %d missing before the final chunk", index),
                          common::ErrorKind::kInvalid);
    }
    // A big-endian word holds both the final-chunk flag and the sealed length.
    const std::uint32_t word = (std::uint32_t{chunkHeader[0]} << 24) | (std::uint32_t{chunkHeader[1]} << 16) |
                               (std::uint32_t{chunkHeader[2]} << 8) | chunkHeader[3];
    const bool final = (word & kFinalChunkBit) != 0;
    const std::size_t length = word & ~kFinalChunkBit;
    // Chunks before the final one must be full, and the final one must be shorter than full. Data
    // of exactly two full chunks thus ends with a third that holds only the tag. The flag is not
    // covered by the tag, but this rule ties it to the length, so a full chunk cannot pass as the
    // final one.
    const bool lengthOk = final ? (length >= kTagSize && length < kChunkSize + kTagSize) : length == kChunkSize + kTagSize;
    if (!lengthOk) {
      return common::fail(common::sprintf("chunk %d: bad sealed length %d", index, length), common::ErrorKind::kInvalid);
    }
    if (!readExactly(in, sealed.data(), length)) {
      return common::fail(common::sprintf("truncated bundle: chunk %d is cut short", index),
                          common::ErrorKind::kInvalid);
    }
    // The index comes from the loop and not from the file, so a chunk that was moved, repeated or
    // left out gets the wrong nonce and fails authentication.
    if (auto opened = aead.open(static_cast<std::uint32_t>(index), std::span<const char>(sealed.data(), length), plain);
        !opened) {
      return common::fail(opened.error().wrap(common::sprintf("chunk %d", index)));
    }
    out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    if (!out) return common::fail("write decrypted zip: output stream failed");
    // The only way out of the loop without an error; input that ends earlier is reported as
    // truncated.
    if (final) break;
  }
  // Nothing authenticates bytes after the final chunk, so they are refused, although the plaintext
  // has been written by then.
  if (in.peek() != std::char_traits<char>::eof()) {
    return common::fail("data after the final chunk", common::ErrorKind::kInvalid);
  }
  out.flush();
  // A stream that buffers may report a failed write only now.
  if (!out) return common::fail("write decrypted zip: flush failed");
  return common::ok();
}

}  // namespace diag::bundlecrypto
