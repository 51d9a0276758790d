/*
 * Issues random codes and refresh tokens and files them by hash, so a lookup hashes the presented
 * secret first. A code goes from issued to taken, and a taken code stays filed until it expires so
 * that a second presentation can be recognised. Refresh tokens carry no expiry here and last until
 * a revocation removes them.
 */
#include "lab/servers/grant_store.h"

#include <utility>

#include "lab/servers/random_token.h"

namespace lab {

GrantStore::GrantStore(std::chrono::seconds code_lifetime, SystemNow now)
    : code_lifetime_(code_lifetime), now_(std::move(now)) {}

// The caller must already hold mutex_, which is not recursive. A code whose expiry equals the
// current time is dropped too.
void GrantStore::dropExpiredCodes() {
  const auto now = now_();
  std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires <= now; });
}

std::string GrantStore::issueCode(CodeGrant grant) {
  std::string code = randomToken();
  std::scoped_lock lock(mutex_);
  dropExpiredCodes();
  codes_[sha256Hex(code)] = CodeEntry{std::move(grant), now_() + code_lifetime_, false, {}};
  return code;
}

std::optional<CodeGrant> GrantStore::redeemCode(const std::string& code) {
  std::scoped_lock lock(mutex_);
  dropExpiredCodes();
  const auto found = codes_.find(sha256Hex(code));
  if (found == codes_.end()) return std::nullopt;
  CodeEntry& entry = found->second;
  // Presented again: the tokens that issueRefreshToken() recorded for this code are revoked.
  // Hashes already removed by another revocation are simply not found.
  if (entry.taken) {
    for (const std::string& token : entry.refresh_tokens) refresh_tokens_.erase(token);
    entry.refresh_tokens.clear();
    return std::nullopt;
  }
  entry.taken = true;
  return entry.grant;
}

std::string GrantStore::issueRefreshToken(RefreshGrant grant, const std::string& from_code) {
  std::string token = randomToken();
  const std::string hash = sha256Hex(token);
  std::scoped_lock lock(mutex_);
  refresh_tokens_[hash] = std::move(grant);
  // A from_code that is unknown or already dropped leaves the token usable but tied to no code.
  if (const auto code = codes_.find(sha256Hex(from_code)); code != codes_.end()) {
    code->second.refresh_tokens.insert(hash);
  }
  return token;
}

std::optional<RefreshGrant> GrantStore::findRefreshToken(const std::string& token) const {
  std::scoped_lock lock(mutex_);
  const auto found = refresh_tokens_.find(sha256Hex(token));
  if (found == refresh_tokens_.end()) return std::nullopt;
  return found->second;
}

void GrantStore::revokeSubject(const std::string& subject) {
  std::scoped_lock lock(mutex_);
  std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second.subject == subject; });
}

void GrantStore::revokeAll() {
  std::scoped_lock lock(mutex_);
  refresh_tokens_.clear();
}

}  // namespace lab
