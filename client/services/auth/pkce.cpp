/*
 * Makes the random texts of a sign-in and derives the PKCE challenge from the verifier. Verifier
 * and state come from separate draws of the same generator, so neither reveals the other.
 */
#include "client/services/auth/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

#include "client/services/auth/token_response.h"

namespace app {
namespace {

// Eight words of 4 bytes give 32 bytes, or 256 bits; at 6 bits a character that makes 43
// characters unpadded.
std::string randomUrlText() {
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(words.data()), sizeof(words)));
}

}  // namespace

std::string pkceChallenge(const std::string& verifier) {
  // The hash covers the verifier's text, not the 32 bytes behind it, because the text is what the
  // token endpoint receives and hashes.
  QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
  return base64UrlEncode(std::string_view(digest.constData(), static_cast<std::size_t>(digest.size())));
}

PkcePair makePkcePair() {
  PkcePair pair{randomUrlText(), {}};
  pair.challenge = pkceChallenge(pair.verifier);
  return pair;
}

std::string makeAuthState() { return randomUrlText(); }

}  // namespace app
