// The desktop configuration platform (named for the first platform it was
// written for). Runs nebula-cert from the given program folder, with its key
// and certificate files in a private temporary folder (mode 0700) that is
// removed after each run. UI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "client/services/registration/configuration_platform.h"
#include "client/services/storage/secure_store.h"

namespace app {

class WindowsConfigurationPlatform : public ConfigurationPlatform {
 public:
  // `programFolder` holds nebula-cert: the running program's folder.
  WindowsConfigurationPlatform(std::shared_ptr<SecureStore> store, std::filesystem::path programFolder);

  NebulaKeyPair createNebulaKeyPair() override;
  nlohmann::ordered_json parseCert(const std::string& pem) override;
  // Host name + "_" + the machine identifier, without "{" and "}".
  std::string getDeviceIdentifier() override;
  // None: the tunnel's configuration carries no local network here.
  std::optional<std::string> getLocalNetworkCIDR() override;
  void storePkiCerts(const nlohmann::ordered_json& response) override;

  std::filesystem::path nebulaCertExePath() const { return programFolder_ / "nebula-cert"; }

 private:
  std::shared_ptr<SecureStore> store_;
  std::filesystem::path programFolder_;
};

// host + "_" + machine identifier, with every "{" and "}" removed.
std::string deviceIdentifierFrom(const std::string& hostName, const std::string& machineId);

}  // namespace app
