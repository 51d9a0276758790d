/*
 * Checks the challenge against the published example pair, then the limits on verifiers, each also
 * matched with its own challenge.
 */
#include "lab/servers/pkce.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(Pkce, S256ChallengeMatchesTheRfc7636Example) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_EQ(s256Challenge(verifier), challenge);
  EXPECT_TRUE(isValidCodeChallenge(challenge));
  EXPECT_TRUE(verifierMatchesChallenge(verifier, challenge));
  // The longer verifier has 44 characters and is still well formed, so it is the hash that
  // differs. The altered challenge below keeps its 43 characters, so the bytes decide and not the
  // size.
  EXPECT_FALSE(verifierMatchesChallenge(verifier + "x", challenge));
  EXPECT_FALSE(verifierMatchesChallenge(verifier, challenge.substr(1) + "A"));
}

TEST(Pkce, VerifierMustBe43To128UnreservedCharacters) {
  struct Row {
    std::string name, verifier;
    bool valid;
  };
  // The plus sign and blank rows are 43 characters long, so the last character alone makes them
  // invalid.
  const Row rows[] = {
      {"42 characters", std::string(42, 'a'), false},
      {"43 characters", std::string(43, 'a'), true},
      {"128 characters", std::string(128, 'Z'), true},
      {"129 characters", std::string(129, 'Z'), false},
      {"unreserved marks", std::string(40, '0') + "-._~", true},
      {"plus sign", std::string(42, 'a') + "+", false},
      {"blank", std::string(42, 'a') + " ", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isValidCodeVerifier(row.verifier), row.valid);
    // A malformed verifier never matches, even its own challenge.
    EXPECT_EQ(verifierMatchesChallenge(row.verifier, s256Challenge(row.verifier)), row.valid);
  }
}

}  // namespace
}  // namespace lab
