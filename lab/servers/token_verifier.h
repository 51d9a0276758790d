// Checks the bearer access token of a registration request: RS256 signature
// against the identity server's public key, issuer, audience, expiry, and the
// permissions claim. Immutable after construction; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "lab/servers/grant_store.h"
#include "lab/servers/signing_key.h"

namespace lab {

struct Caller {
  std::string subject;
  std::vector<std::string> permissions;

  // True when the permissions hold "<organisation>:<network>:client:create".
  bool maySignClients(const std::string& organisation, const std::string& network) const;
};

class TokenVerifier {
 public:
  TokenVerifier(PublicKey key, std::string issuer, std::string audience,
                SystemNow now = std::chrono::system_clock::now);

  // `authorization` is the whole header value, "Bearer <token>". Errors (kind
  // kPermission) say what is wrong without quoting the token.
  [[nodiscard]] common::Result<Caller> verify(const std::string& authorization) const;

 private:
  const PublicKey key_;
  const std::string issuer_;
  const std::string audience_;
  const SystemNow now_;
};

}  // namespace lab
