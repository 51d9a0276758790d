#include "client/services/registration/server_config_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_support/env_scope.h"

namespace app {
namespace {

TEST(ServerConfigEnvTest, ProductionOnlyWhenProductionBeginsWithTheValue) {
  struct Row {
    const char* name;
    std::optional<std::string_view> value;
    ServerConfigEnv expected;
  };
  const std::vector<Row> rows = {
      {"unset", std::nullopt, ServerConfigEnv::production},
      {"empty", "", ServerConfigEnv::production},
      {"prod", "prod", ServerConfigEnv::production},
      {"production", "production", ServerConfigEnv::production},
      {"staging", "staging", ServerConfigEnv::staging},
      {"capital first letter", "Production", ServerConfigEnv::staging},
      {"one more character", "productions", ServerConfigEnv::staging},
      {"trailing blank", "production ", ServerConfigEnv::staging},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(serverConfigEnvFrom(row.value), row.expected);
  }
}

TEST(ServerConfigEnvTest, ReadsTheEnvironmentVariable) {
  const test_support::EnvScope env("VANTRI_SERVER_ENV", "stag");
  EXPECT_EQ(getServerConfigEnv(), ServerConfigEnv::staging);
  ::unsetenv("VANTRI_SERVER_ENV");
  EXPECT_EQ(getServerConfigEnv(), ServerConfigEnv::production);
}

}  // namespace
}  // namespace app
