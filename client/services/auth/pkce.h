// Proof Key for Code Exchange (RFC 7636) with the S256 method, and the random
// "state" value of a sign-in. Random bytes come from the system's secure
// source.
#pragma once

#include <string>

namespace app {

struct PkcePair {
  std::string verifier;   // 43 characters of the URL-safe alphabet
  std::string challenge;  // base64url(SHA-256(verifier)), unpadded
};

PkcePair makePkcePair();
std::string pkceChallenge(const std::string& verifier);
// 32 random bytes as unpadded base64url.
std::string makeAuthState();

}  // namespace app
