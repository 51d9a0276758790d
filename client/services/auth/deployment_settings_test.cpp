/*
 * Checks the settings reader against JSON files that each test writes into its own temporary
 * folder. One test reads a complete file back field by field, one walks a table of settings that
 * must raise AppError, and one loads the default file and checks how the file path is chosen. The
 * accepted and the refused files are put together from the same two helpers, so a refusal comes
 * down to the one part that a row changes.
 */
#include "client/services/auth/deployment_settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>

#include "client/utils/app_error.h"

namespace app {
namespace {

class DeploymentSettingsTest : public ::testing::Test {
 protected:
  // Every call overwrites the same deployment.json, so a test has to load one text before it
  // writes the next. The returned path also matters for its folder, from which a relative
  // "extraCaFile" is resolved.
  std::filesystem::path write(const std::string& text) {
    std::filesystem::path file = dir_.path().toStdString() + "/deployment.json";
    std::ofstream(file) << text;
    return file;
  }
  // Joins the values in as they are, without JSON escaping, so an argument must not hold quotes or
  // backslashes.
  static std::string section(const std::string& domain, const std::string& id, const std::string& audience) {
    return R"({"auth0Domain":")" + domain + R"(","auth0ClientId":")" + id + R"(","authAudience":")" + audience +
           R"("})";
  }

  QTemporaryDir dir_;
};

TEST_F(DeploymentSettingsTest, BothEnvironmentsAndARelativeCaFileAreRead) {
  auto file = write(R"({"production":)" + section("login.example.com", "abc123", "https://api.example.com/") +
                    R"(,"staging":)" + section("127.0.0.1:8443", "def456", "https://api.staging.example.com/") +
                    R"(,"extraCaFile":"lab-ca.pem","dataPolicyLinks":{"privacyPolicy":"https://p.example",)"
                    R"("legalNotice":"https://l.example","termsOfService":"https://t.example"}})");
  DeploymentSettings settings = loadDeploymentSettings(file);
  EXPECT_EQ(settings.forEnvironment(ServerConfigEnv::production),
            (Auth0Settings{"login.example.com", "abc123", "https://api.example.com/"}));
  EXPECT_EQ(settings.forEnvironment(ServerConfigEnv::staging).auth0Domain, "127.0.0.1:8443");
  // The file says just "lab-ca.pem"; the expected path has the temporary folder in front, not the
  // working directory.
  EXPECT_EQ(settings.extraCaFile, file.parent_path() / "lab-ca.pem");
  EXPECT_EQ(settings.dataPolicyLinks, (DataPolicyLinks{"https://p.example", "https://l.example", "https://t.example"}));
}

TEST_F(DeploymentSettingsTest, SettingsThatWouldBendTheAddressesAreRefused) {
  // Used for production in every row and for staging in the rows that test an extra key, so that
  // only the row's own fault can cause the exception.
  const std::string good = section("login.example.com", "abc123", "https://api.example.com/");
  struct Row {
    const char* name;
    std::string staging;
    std::string extra;
  };
  // The first five rows spoil the staging section, which shows that it is checked although nothing
  // asks for that environment. The other four keep it good and spoil an optional key: such a key
  // may be left out, but not be malformed.
  const std::vector<Row> rows = {
      {"domain with a path", section("evil.example/x?", "abc", "https://a/"), ""},
      {"domain with credentials", section("user@login.example.com", "abc", "https://a/"), ""},
      {"client id with symbols", section("login.example.com", "abc&x=1", "https://a/"), ""},
      {"plain http audience", section("login.example.com", "abc", "http://api.example.com/"), ""},
      {"missing key", R"({"auth0Domain":"login.example.com"})", ""},
      {"ca file not text", good, R"(,"extraCaFile":7)"},
      {"policy links not an object", good, R"(,"dataPolicyLinks":"https://example.com")"},
      {"policy link missing", good, R"(,"dataPolicyLinks":{"privacyPolicy":"https://a","legalNotice":"https://b"})"},
      {"policy link not https", good,
       R"(,"dataPolicyLinks":{"privacyPolicy":"https://a","legalNotice":"javascript:x","termsOfService":"https://c"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // `extra` follows the staging object directly, so a row that uses it brings its own leading
    // comma.
    auto file = write(R"({"production":)" + good + R"(,"staging":)" + row.staging + row.extra + "}");
    EXPECT_THROW(loadDeploymentSettings(file), AppError);
  }
  EXPECT_THROW(loadDeploymentSettings(dir_.path().toStdString() + "/missing.json"), AppError);
  EXPECT_THROW(loadDeploymentSettings(write("{not json")), AppError);
}

TEST_F(DeploymentSettingsTest, TheShippedFileIsReadableAndTheEnvironmentNamesAnother) {
  DeploymentSettings shipped = loadDeploymentSettings(APP_DEFAULT_DEPLOYMENT_FILE);
  EXPECT_EQ(shipped.production.auth0ClientId.size(), 32u);
  EXPECT_FALSE(shipped.extraCaFile.has_value());
  // An assertion rather than an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(shipped.dataPolicyLinks.has_value());
  EXPECT_TRUE(shipped.dataPolicyLinks->privacyPolicy.starts_with("https://"));
  ::setenv("VANTRI_DEPLOYMENT_FILE", "/tmp/elsewhere.json", 1);
  // The variable's path is returned as it stands; the file need not exist, since nothing is loaded
  // here.
  EXPECT_EQ(deploymentFilePath(), "/tmp/elsewhere.json");
  ::unsetenv("VANTRI_DEPLOYMENT_FILE");
  // Only the file name is compared, as the folder depends on where the module was loaded from.
  EXPECT_EQ(deploymentFilePath().filename(), "deployment.json");
}

}  // namespace
}  // namespace app
