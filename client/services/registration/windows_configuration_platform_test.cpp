#include "client/services/registration/windows_configuration_platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>

#include <cstdlib>
#include <optional>
#include <string>

#include "client/services/nebula_config/nebula_config_generator.h"
#include "client/services/registration/test_support.h"
#include "client/services/storage/memory_stores.h"
#include "test_support/env_scope.h"
#include "test_support/file_contents.h"
#include "test_support/qt/qt_app.h"
#include "test_support/temp_dir.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Runs nebula-cert or nebula from the build's bin folder with the given
// arguments; true on exit code 0. Output is dropped: `nebula -test` prints
// the whole configuration, key included.
// Success, or why not: the tool's error output (its standard output, which
// for "nebula -test" is the whole configuration, is left out).
::testing::AssertionResult runNebulaTool(const std::string& program, const QStringList& arguments) {
  QProcess process;
  process.start(QString::fromStdString(std::string(NEBULA_BIN_DIR) + "/" + program), arguments);
  if (!process.waitForFinished(60'000)) return ::testing::AssertionFailure() << program << " did not finish in 60 s";
  // An exit code means something only after a normal exit, so a tool that crashed is ruled out by
  // its exit status first.
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << program << " exited " << process.exitCode() << ": "
                                       << process.readAllStandardError().toStdString();
}

using test_support::readFile;

// Looks in the folder that temp_directory_path() gives, which follows TMPDIR, and keeps only names
// with the two prefixes. A set makes two snapshots comparable whatever order the directory lists
// its entries in.
std::set<std::string> scratchFolders() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("halcyra-keygen-") || name.starts_with("halcyra-cert-")) names.insert(name);
  }
  return names;
}

class WindowsConfigurationPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    // The tool runs' scratch folders go to a temporary folder of this test
    // alone: other tests running at the same time make and remove theirs.
    std::filesystem::create_directory(dir_ / "tmp");
    tmpdir_.emplace("TMPDIR", (dir_ / "tmp").string());
  }

  // A CA and a node certificate for the given public key, as the
  // registration service would sign it.
  std::pair<std::string, std::string> signedCertificate(const std::string& publicKey) {
    // The unnamed stream closes at the end of this statement, so the key is on disk before
    // nebula-cert reads it.
    std::ofstream(dir_ / "node.pub") << publicKey;
    auto path = [&](const char* name) { return QString::fromStdString((dir_ / name).string()); };
    EXPECT_TRUE(runNebulaTool("nebula-cert", {"ca", "-name", "Lab CA", "-duration", "1h", "-out-crt", path("ca.crt"),
                                              "-out-key", path("ca.key")}));
    // Needs the ca.crt and ca.key written by the run above. With -in-pub the tool signs a key made
    // elsewhere, so the private key is not needed here.
    EXPECT_TRUE(runNebulaTool("nebula-cert",
                              {"sign", "-ca-crt", path("ca.crt"), "-ca-key", path("ca.key"), "-name", "laptop_1", "-ip",
                               "10.1.0.5/16", "-in-pub", path("node.pub"), "-out-crt", path("node.crt")}));
    return {readFile(dir_ / "ca.crt"), readFile(dir_ / "node.crt")};
  }

  test_support::TempDir scratch_{"hx-platform"};
  const std::filesystem::path dir_ = scratch_.path();
  std::optional<test_support::EnvScope> tmpdir_;
  std::shared_ptr<MemorySecureStore> store_ = std::make_shared<MemorySecureStore>();
  WindowsConfigurationPlatform platform_{store_, NEBULA_BIN_DIR};
};

TEST_F(WindowsConfigurationPlatformTest, KeyPairAndCertificatesComeFromNebulaCertAndLeaveNoFilesBehind) {
  auto before = scratchFolders();
  NebulaKeyPair pair = platform_.createNebulaKeyPair();
  EXPECT_TRUE(pair.privateKey.starts_with("-----BEGIN NEBULA X25519 PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair.publicKey.starts_with("-----BEGIN NEBULA X25519 PUBLIC KEY-----\n"));
  // A second run has to give another key, which rules out a fixed or remembered pair.
  EXPECT_NE(platform_.createNebulaKeyPair().privateKey, pair.privateKey);

  auto [ca, cert] = signedCertificate(pair.publicKey);
  Json caJson = platform_.parseCert(ca);
  Json certJson = platform_.parseCert(cert);
  EXPECT_EQ(caJson["details"]["isCa"], true);
  EXPECT_EQ(certJson["details"]["name"], "laptop_1");
  EXPECT_EQ(certJson["details"]["ips"], Json::array({"10.1.0.5/16"}));
  EXPECT_TRUE(certJson["fingerprint"].is_string());
  // Two key generations and two parses have run by now, so one folder left by either kind of run
  // would make the sets differ.
  EXPECT_EQ(scratchFolders(), before);

  // The generator's YAML for this PKI is a configuration Nebula accepts.
  NebulaNetwork network("korvane", "lab");
  // The group `x: 1 "admins"` and the tun key `x: 1 sshd` contain a colon, a space and quotes,
  // which YAML would read as structure if the generator wrote them bare.
  network.config = Json{
      {"pki",
       {{"ca", ca}, {"cert", cert}, {"key", pair.privateKey}, {"ca_expanded", caJson}, {"cert_expanded", certJson}}},
      {"key", pair.privateKey},
      {"static_host_map", {{"10.1.0.1", {"203.0.113.10:4242"}}}},
      {"lighthouse", {{"am_lighthouse", false}, {"hosts", {"10.1.0.1"}}}},
      {"firewall",
       {{"outbound", {{{"port", "any"}, {"proto", "any"}, {"host", "any"}}}},
        {"inbound", {{{"port", "any"}, {"proto", "icmp"}, {"groups", {"laptops", "x: 1 \"admins\""}}}}}}},
      {"tun", {{"dev", "halcyra0"}, {"x: 1 sshd", 1}}}};
  std::ofstream(dir_ / "config.yml") << NebulaConfigGenerator::generateYamlConfig(
      network, ExitNode{"203.0.113.20", "10.1.0.2", "eu", "1", "x"});
  EXPECT_TRUE(runNebulaTool("nebula", {"-test", "-config", QString::fromStdString((dir_ / "config.yml").string())}));
}

TEST_F(WindowsConfigurationPlatformTest, ToolFailuresCarryTheToolsErrorOutput) {
  try {
    platform_.parseCert("not a certificate");
    FAIL() << "garbage parsed";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()).find("Error:"), std::string::npos) << e.what();
  }
  // Here the program cannot start at all, while the garbage certificate above lets it start and
  // fail. Both have to surface as AppError.
  WindowsConfigurationPlatform missing(store_, dir_ / "no-such-folder");
  try {
    missing.createNebulaKeyPair();
    FAIL() << "keygen without a tool";
  } catch (const AppError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to generate Nebula key pair: ")) << e.what();
  }
}

TEST_F(WindowsConfigurationPlatformTest, DeviceIdentifierAndStoredResponse) {
  EXPECT_EQ(deviceIdentifierFrom("laptop", "{4c4c4544-0042}"), "laptop_4c4c4544-0042");
  std::string id = platform_.getDeviceIdentifier();
  // gethostname need not terminate a name it cuts short. It is told of 255 of the 256 zeroed
  // bytes, so the last one still ends the string.
  char host[256] = {};
  ::gethostname(host, sizeof(host) - 1);
  EXPECT_TRUE(id.starts_with(std::string(host) + "_")) << id;
  // Guards against an empty machine identifier: for the host "laptop" the identifier must be
  // longer than 7 characters, the name plus "_".
  EXPECT_GT(id.size(), std::string(host).size() + 1);
  EXPECT_EQ(platform_.getLocalNetworkCIDR(), std::nullopt);
  platform_.storePkiCerts(Json{{"pki", {{"ca", "CA"}}}});
  EXPECT_EQ(store_->entries.at("nebula_certs"), R"({"pki":{"ca":"CA"}})");
}

}  // namespace
}  // namespace app
