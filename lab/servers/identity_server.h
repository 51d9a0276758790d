// The lab identity server, standing in for the sign-in tenant: authorization
// code flow with PKCE (S256) for the one lab client, refresh-token grant,
// browser sign-out, and the JWKS. Routes are attached to an httplib server,
// whose pool threads call them; the class is thread-safe.
#pragma once

#include <httplib.h>

#include "lab/servers/grant_store.h"
#include "lab/servers/identity_settings.h"
#include "lab/servers/signing_key.h"

namespace lab {

class IdentityServer {
 public:
  IdentityServer(IdentitySettings settings, SigningKey key, SystemNow now = std::chrono::system_clock::now);

  // GET /authorize, POST /oauth/token, GET /oidc/logout,
  // GET /.well-known/jwks.json, the lab user's picture (a PNG), and
  // POST /lab/revoke when lab controls are on.
  // The server must not outlive this object.
  void attach(httplib::Server& server);

 private:
  void authorize(const httplib::Request& request, httplib::Response& response);
  void token(const httplib::Request& request, httplib::Response& response);
  void authorizationCodeGrant(const httplib::Request& request, httplib::Response& response);
  void refreshTokenGrant(const httplib::Request& request, httplib::Response& response);
  void logout(const httplib::Request& request, httplib::Response& response);

  const IdentitySettings settings_;
  const SigningKey key_;
  const SystemNow now_;
  GrantStore grants_;
};

}  // namespace lab
