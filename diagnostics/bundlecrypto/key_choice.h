// Which public key a bundle is encrypted to: the override file in the data
// folder when it exists, else the key built into the program; a placeholder
// key, or one of fewer than 2048 bits, is refused. Thread-safe (reads the
// environment and files only).
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "common/error.h"
#include "diagnostics/bundle/output_file.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace diag::bundlecrypto {

inline constexpr std::string_view kPlaceholderMarker = "PLACEHOLDER-PUBLIC-KEY-NOT-FOR-USE";

// The key embedded at build time (HX_DIAGNOSTICS_PUBLIC_KEY).
std::string_view embeddedPubKeyPEM();

// <data folder>/config/diag_encrypt.pem; empty when PROGRAMDATA is set empty.
std::string OverridePublicKeyPath();

struct KeyBytes {
  std::string pem;
  // "override at <path>" or "embedded".
  std::string source;
};

// The override file when it exists, else `embedded`. Errors: "read override
// key %q: %w"; the placeholder refusal naming the companion's keygen, of the
// not-found kind (this installation has no key yet).
[[nodiscard]] common::Result<KeyBytes> loadPubKeyBytes(std::string_view embedded);

// Bundles are encrypted to RSA keys of at least this many bits.
inline constexpr int kMinPublicKeyBits = 2048;

// The chosen key, parsed. Errors as loadPubKeyBytes; "parse embedded public
// key: %w" for a key that does not parse; "public key (%s) has %d bits; at
// least 2048 are required" (source description, size).
[[nodiscard]] common::Result<PublicKey> loadBundleKey();

// Encrypts `zip` (read to its end) to `key` into `bundle` and closes it; a
// partly written bundle is discarded. Errors as Encrypt's and
// NewFile::close's.
[[nodiscard]] common::Status encryptBundle(std::istream& zip, const PublicKey& key, bundle::NewFile& bundle);

}  // namespace diag::bundlecrypto
