// Which of the maker's server environments the client talks to, from the
// environment variable VANTRI_SERVER_ENV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class ServerConfigEnv { production, staging };

std::string toString(ServerConfigEnv env);

// production when "production" begins with the value (so unset, "", "prod"
// and "production" are production), else staging.
ServerConfigEnv serverConfigEnvFrom(std::optional<std::string_view> value);

// serverConfigEnvFrom(VANTRI_SERVER_ENV).
ServerConfigEnv getServerConfigEnv();

}  // namespace app
