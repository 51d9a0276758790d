// The lab registration API under /access/v1/registration/<org>/<network>:
// client configuration, exit-node and DNS lists, certificate signing and node
// deletion, every request authorised by a bearer access token whose
// permissions hold "<org>:<network>:client:create". Routes are attached to an
// httplib server, whose pool threads call them; the class is thread-safe.
#pragma once

#include <httplib.h>

#include "lab/servers/fault_injector.h"
#include "lab/servers/nebula_cert_signer.h"
#include "lab/servers/node_registry.h"
#include "lab/servers/token_verifier.h"

namespace lab {

class RegistrationServer {
 public:
  // `lab_controls` adds POST <base>/lab/fail-next (lab-only).
  RegistrationServer(TokenVerifier verifier, NebulaCertSigner signer, NodeRegistry& registry, bool lab_controls);

  // The server must not outlive this object.
  void attach(httplib::Server& server);

 private:
  // Answers 401/403 (or, when `may_fail`, an injected failure) and returns
  // none when the request may not go on; otherwise the caller.
  std::optional<Caller> admit(const httplib::Request& request, httplib::Response& response, bool may_fail = true);
  void createClient(const Caller& caller, const httplib::Request& request, httplib::Response& response);
  void deleteClient(const Caller& caller, const std::string& name, httplib::Response& response);

  const TokenVerifier verifier_;
  const NebulaCertSigner signer_;
  NodeRegistry& registry_;
  const bool lab_controls_;
  FaultInjector faults_;
};

}  // namespace lab
