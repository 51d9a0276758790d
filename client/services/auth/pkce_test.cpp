/*
 * Pins the challenge to the published example of the standard and checks the length, alphabet and
 * freshness of generated values.
 */
#include "client/services/auth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

TEST(PkceTest, ChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, VerifiersAndStatesAreFreshUrlSafeTexts) {
  // Verifiers and states share one set, so a state that equals an earlier verifier fails as well;
  // 20 rounds insert 40 distinct texts.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    PkcePair pair = makePkcePair();
    EXPECT_EQ(pair.verifier.size(), 43u);
    EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(pair.challenge, pkceChallenge(pair.verifier));
    EXPECT_TRUE(seen.insert(pair.verifier).second);
    EXPECT_TRUE(seen.insert(makeAuthState()).second);
  }
}

}  // namespace
}  // namespace app
