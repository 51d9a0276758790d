// Which public key a bundle is encrypted to: the override file in the data
// folder when it exists, else the key built into the program; a placeholder
// key is refused. Thread-safe (reads the environment and files only).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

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
// key %q: %w"; the placeholder refusal naming the companion's keygen.
[[nodiscard]] common::Result<KeyBytes> loadPubKeyBytes(std::string_view embedded);
// loadPubKeyBytes with the built-in key, bytes only.
[[nodiscard]] common::Result<std::string> LoadPublicKeyPEM();

// Encrypts the zip at `zipPath` into a new bundle file at `bundlePath`
// (mode 0666 before the umask) with the chosen key. Key errors as above;
// "parse embedded public key: %w" for a key that does not parse.
[[nodiscard]] common::Status encryptBundle(const std::string& zipPath, const std::string& bundlePath);

}  // namespace diag::bundlecrypto
