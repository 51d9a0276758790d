// Signs client certificates with the lab's Nebula CA by running
// `nebula-cert sign` in a private temporary folder. Thread-safe: each call
// has its own folder.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace lab {

struct SignedCertificate {
  std::string ca_pem;
  std::string cert_pem;
};

class NebulaCertSigner {
 public:
  NebulaCertSigner(std::string nebula_cert, std::string ca_crt, std::string ca_key,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

  // `name` must be a valid node name, `address_cidr` like "10.42.1.5/16",
  // `public_key_pem` a canonical Nebula public key (see nebula_public_key.h).
  // Errors carry the tool's error output.
  [[nodiscard]] common::Result<SignedCertificate> sign(const std::string& name, const std::string& address_cidr,
                                                       const std::string& public_key_pem) const;

 private:
  const std::string nebula_cert_;
  const std::string ca_crt_;
  const std::string ca_key_;
  const std::chrono::milliseconds limit_;
};

}  // namespace lab
