// Proof Key for Code Exchange (RFC 7636), S256 only. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace lab {

// 43 to 128 characters of ALPHA / DIGIT / "-" / "." / "_" / "~".
bool isValidCodeVerifier(std::string_view verifier);
// An S256 challenge is base64url of a SHA-256: exactly 43 characters.
bool isValidCodeChallenge(std::string_view challenge);
// BASE64URL(SHA256(ASCII(verifier))).
std::string s256Challenge(std::string_view verifier);
// True when the verifier is well formed and its S256 challenge equals
// `challenge`; compared in constant time.
bool verifierMatchesChallenge(std::string_view verifier, std::string_view challenge);

}  // namespace lab
