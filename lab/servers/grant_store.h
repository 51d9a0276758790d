// The identity server's memory of what it handed out: one-time authorization
// codes and refresh tokens. Only SHA-256 hashes of the secrets are kept, so
// the store itself never holds a usable code or token. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace lab {

using SystemNow = std::function<std::chrono::system_clock::time_point()>;

// What an authorization code was issued for; the token request must match it.
struct CodeGrant {
  std::string client_id;
  std::string redirect_uri;
  std::string audience;
  std::string scope;
  std::string code_challenge;
  std::string subject;
};

struct RefreshGrant {
  std::string client_id;
  std::string audience;
  std::string scope;
  std::string subject;
};

class GrantStore {
 public:
  GrantStore(std::chrono::seconds code_lifetime, SystemNow now);

  // A new code for the grant, valid for the code lifetime.
  std::string issueCode(CodeGrant grant);
  // A code answers once: the first presentation takes it, valid or not for
  // the rest of the request. None when unknown, expired or already taken; a
  // code presented again also revokes every refresh token issued from it
  // (RFC 6749 section 4.1.2).
  std::optional<CodeGrant> redeemCode(const std::string& code);

  // A refresh token for the grant; `from_code` ties it to the code it came from.
  std::string issueRefreshToken(RefreshGrant grant, const std::string& from_code);
  std::optional<RefreshGrant> findRefreshToken(const std::string& token) const;
  void revokeSubject(const std::string& subject);
  void revokeAll();

 private:
  struct CodeEntry {
    CodeGrant grant;
    std::chrono::system_clock::time_point expires;
    bool taken = false;
    std::set<std::string> refresh_tokens;  // hashes
  };

  void dropExpiredCodes();

  const std::chrono::seconds code_lifetime_;
  const SystemNow now_;
  mutable std::mutex mutex_;
  std::map<std::string, CodeEntry> codes_;             // by hash of the code
  std::map<std::string, RefreshGrant> refresh_tokens_;  // by hash of the token
};

}  // namespace lab
