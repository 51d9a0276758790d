// The operating-system side of the network assembly: key generation and
// certificate reading by Nebula's certificate tool, the device identifier,
// and the store of the last certificate response. Calls block (the tool runs
// to completion). UI thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "client/services/registration/network_certificate.h"

namespace app {

class ConfigurationPlatform {
 public:
  virtual ~ConfigurationPlatform() = default;
  // Raises AppError "Failed to generate Nebula key pair: " + the tool's error
  // output.
  virtual NebulaKeyPair createNebulaKeyPair() = 0;
  // The certificate's JSON (details, fingerprint, signature). Raises AppError
  // with the tool's error output.
  virtual nlohmann::ordered_json parseCert(const std::string& pem) = 0;
  virtual std::string getDeviceIdentifier() = 0;
  // The local network of the machine, when the platform reports one.
  virtual std::optional<std::string> getLocalNetworkCIDR() = 0;
  // Keeps the whole certificate response under "nebula_certs".
  virtual void storePkiCerts(const nlohmann::ordered_json& response) = 0;
};

}  // namespace app
