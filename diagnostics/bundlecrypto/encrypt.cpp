/*
 * Encrypts a plaintext stream in one pass, so only one 64 KiB chunk is in memory at a time.
 * Encrypt draws a fresh content key and nonce prefix, wraps the content key with the recipient's
 * RSA key, and writes the header before any chunk. Each chunk is then sealed under its index and
 * written behind its length word. Key and wrapping errors leave the output untouched, while a
 * later error leaves a partial file that the caller has to remove.
 */
#include "diagnostics/bundlecrypto/encrypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/format.h"
#include "diagnostics/bundlecrypto/aead.h"
#include "diagnostics/bundlecrypto/format.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

namespace {

// Appends the high byte first; 512 becomes the bytes 02 00.
void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

common::Result<std::vector<unsigned char>> wrapKey(const PublicKey& key, std::span<const std::uint8_t> content) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return std::unexpected(opensslError("set up RSA-OAEP"));
  // The padding settings belong to an initialised operation, so this must follow encrypt_init and
  // precede both encrypt calls.
  if (auto oaep = setUpOaep(ctx.get()); !oaep) return std::unexpected(oaep.error());
  std::size_t len = 0;
  // With a null output the call only reports the largest size it may need; the second call
  // encrypts and sets len to the bytes really written, hence the resize.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, content.data(), content.size()) != 1) {
    return std::unexpected(opensslError("RSA-OAEP"));
  }
  std::vector<unsigned char> wrapped(len);
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &len, content.data(), content.size()) != 1) {
    return std::unexpected(opensslError("RSA-OAEP"));
  }
  wrapped.resize(len);
  return wrapped;
}

common::Status writeAll(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return common::fail("write encrypted bundle: output stream failed");
  return common::ok();
}

}  // namespace

common::Status Encrypt(std::istream& in, std::ostream& out, const PublicKey& key) {
  auto fingerprint = PublicKeyFingerprint(key);
  if (!fingerprint) {
    // PublicKeyFingerprint may already have put this prefix on its error, so it is added only when
    // absent and never appears twice.
    if (fingerprint.error().message().starts_with("marshal public key for fingerprint")) {
      return std::unexpected(fingerprint.error());
    }
    return common::fail(common::errorf("marshal public key for fingerprint: %w", fingerprint.error()));
  }
  // GCM must never use one nonce twice under one key. A new key for each call, with the chunk
  // index inside the nonce, keeps that rule.
  std::array<std::uint8_t, kContentKeySize> contentKey;
  if (RAND_bytes(contentKey.data(), contentKey.size()) != 1) {
    return common::fail(common::errorf("generate aes key: %w", opensslError("RAND_bytes")));
  }
  std::array<std::uint8_t, kNoncePrefixSize> prefix;
  if (RAND_bytes(prefix.data(), prefix.size()) != 1) {
    return common::fail(common::errorf("generate nonce prefix: %w", opensslError("RAND_bytes")));
  }
  auto wrapped = wrapKey(key, contentKey);
  if (!wrapped) return common::fail(common::errorf("wrap aes key: %w", wrapped.error()));
  // The limit of 1024 also guarantees that the size fits the header's two-byte field, so the cast
  // below cannot cut it.
  if (wrapped->size() > kMaxWrappedKeySize) {
    return common::fail(common::sprintf("wrapped key too large (%d bytes)", wrapped->size()));
  }
  Aead aead(contentKey, prefix);
  // Wiped only after both uses, the wrapping and the construction of aead. OPENSSL_cleanse is not
  // optimised away as a plain memset could be.
  OPENSSL_cleanse(contentKey.data(), contentKey.size());

  std::string header(kMagic);
  header += static_cast<char>(kFormatVersion);
  header.append(reinterpret_cast<const char*>(fingerprint->data()), fingerprint->size());
  putU16(header, static_cast<std::uint16_t>(wrapped->size()));
  header.append(reinterpret_cast<const char*>(wrapped->data()), wrapped->size());
  header.append(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  if (auto written = writeAll(out, header); !written) return written;

  std::vector<char> plain(kChunkSize);
  // One frame per chunk: 4-byte chunk header, ciphertext, tag; one write each.
  std::vector<char> frame(4 + kChunkSize + kTagSize);
  // The index is 64 bits wide so that it can pass the 32-bit limit and be caught instead of
  // wrapping round to a used nonce.
  for (std::uint64_t index = 0;; ++index) {
    if (index > 0xFFFFFFFFull) return common::fail("plaintext too large for chunk counter");
    in.read(plain.data(), static_cast<std::streamsize>(plain.size()));
    // A short read at the end sets failbit with eofbit; failbit alone means
    // the stream never worked (a file that did not open), which must not
    // pass for an endless run of empty chunks.
    if (in.bad() || (in.fail() && !in.eof())) return common::fail("read zip: input stream failed");
    const auto got = static_cast<std::size_t>(in.gcount());
    // The input ended during this read, whether or not bytes came.
    const bool final = in.eof();
    if (auto done = aead.seal(static_cast<std::uint32_t>(index), std::span<const char>(plain.data(), got),
                              frame.data() + 4);
        !done) {
      return done;
    }
    // The sealed length is at most 65552, so it never reaches bit 31. A final chunk of 100 bytes
    // gives 0x80000074: the flag plus 116.
    const std::uint32_t word = (final ? kFinalChunkBit : 0u) | static_cast<std::uint32_t>(got + kTagSize);
    frame[0] = static_cast<char>(word >> 24);
    frame[1] = static_cast<char>(word >> 16);
    frame[2] = static_cast<char>(word >> 8);
    frame[3] = static_cast<char>(word);
    // Only the filled part goes out; a short chunk leaves bytes of the previous one further back
    // in frame.
    if (auto written = writeAll(out, std::string_view(frame.data(), 4 + got + kTagSize)); !written) return written;
    if (final) break;
  }
  // A buffered stream may accept writes and fail only when it passes them on, so success is
  // reported after the flush.
  out.flush();
  if (!out) return common::fail("write encrypted bundle: flush failed");
  return common::ok();
}

}  // namespace diag::bundlecrypto
