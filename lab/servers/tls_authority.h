// The lab's X.509 world for HTTPS: a CA ("Halcyra Lab TLS CA") and server
// certificates with IP address SANs, EC P-256, made with OpenSSL. Files:
// <folder>/ca.pem, ca.key, and <name>.pem, <name>.key per server; keys are
// written 0600. Not thread-safe on one folder.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace lab {

inline constexpr const char* kTlsCaName = "Halcyra Lab TLS CA";

// Makes the CA in `folder` unless ca.pem and ca.key are there already.
[[nodiscard]] common::Status ensureTlsAuthority(const std::string& folder);

// Makes <name>.pem and <name>.key, signed by the CA in `folder`, valid for
// the IPv4 or IPv6 addresses given (subjectAltName IP entries).
[[nodiscard]] common::Status makeServerCertificate(const std::string& folder, const std::string& name,
                                                   const std::vector<std::string>& addresses);

}  // namespace lab
