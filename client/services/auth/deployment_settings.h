// The deployment's sign-in settings, read from data/deployment.json beside
// the client module (VANTRI_DEPLOYMENT_FILE names another file):
//   {"production": {"auth0Domain", "auth0ClientId", "authAudience"},
//    "staging": {...}, "extraCaFile": optional path,
//    "dataPolicyLinks": optional {"privacyPolicy", "legalNotice", "termsOfService"}}
// A relative "extraCaFile" is taken from the settings file's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "client/services/registration/server_config_env.h"

namespace app {

struct Auth0Settings {
  std::string auth0Domain;    // a host name, optionally with ":port"
  std::string auth0ClientId;  // letters and digits
  std::string authAudience;   // an https address
  bool operator==(const Auth0Settings&) const = default;
};

// The maker's pages the data policy links to; https addresses.
struct DataPolicyLinks {
  std::string privacyPolicy;
  std::string legalNotice;
  std::string termsOfService;
  bool operator==(const DataPolicyLinks&) const = default;
};

struct DeploymentSettings {
  Auth0Settings production;
  Auth0Settings staging;
  std::optional<std::filesystem::path> extraCaFile;
  std::optional<DataPolicyLinks> dataPolicyLinks;

  const Auth0Settings& forEnvironment(ServerConfigEnv env) const {
    return env == ServerConfigEnv::production ? production : staging;
  }
};

// The folder the client module was loaded from (the host's "data" folder).
std::filesystem::path moduleDirectory();
std::filesystem::path deploymentFilePath();

// Raises AppError naming the file and what is wrong with it.
DeploymentSettings loadDeploymentSettings(const std::filesystem::path& file);

}  // namespace app
