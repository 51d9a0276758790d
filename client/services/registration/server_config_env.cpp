#include "client/services/registration/server_config_env.h"

#include <cstdlib>

namespace app {

std::string toString(ServerConfigEnv env) { return env == ServerConfigEnv::production ? "production" : "staging"; }

ServerConfigEnv serverConfigEnvFrom(std::optional<std::string_view> value) {
  std::string_view production = "production";
  return production.starts_with(value.value_or(std::string_view())) ? ServerConfigEnv::production
                                                                    : ServerConfigEnv::staging;
}

ServerConfigEnv getServerConfigEnv() {
  const char* value = std::getenv("VANTRI_SERVER_ENV");
  return serverConfigEnvFrom(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace app
