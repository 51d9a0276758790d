#include "client/services/registration/network_config_service.h"

#include <gtest/gtest.h>

#include "client/services/registration/test_support.h"
#include "client/services/storage/memory_stores.h"
#include "common/time_text.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;
using testing::run;
using namespace std::chrono;

const std::string kPrefix = "/access/v1/registration/korvane/office_lab";

// Certificates are named by their PEM text; parseCert answers with a node
// valid for a day.
class FakePlatform : public ConfigurationPlatform {
 public:
  // Numbered texts let a test tell which pair was used: the first call gives PRIVATE-1 and
  // PUBLIC-1.
  NebulaKeyPair createNebulaKeyPair() override {
    ++keygens;
    return {"PRIVATE-" + std::to_string(keygens), "PUBLIC-" + std::to_string(keygens)};
  }
  // The name follows from the text, so "CERT-1" becomes "node_CERT-1", the name under which SetUp
  // answers the config request. The validity around the current time lets the saved record pass
  // isCertValid on a second run.
  Json parseCert(const std::string& pem) override {
    auto now = system_clock::now();
    return Json{{"details",
                 {{"name", pem == "CA-PEM" ? "Lab CA" : "node_" + pem},
                  {"notBefore", common::utcTimeTrimmed(now - hours(1))},
                  {"notAfter", common::utcTimeTrimmed(now + hours(24))}}},
                {"fingerprint", "fp"}};
  }
  std::string getDeviceIdentifier() override { return "laptop_4c4c4544"; }
  std::optional<std::string> getLocalNetworkCIDR() override { return std::nullopt; }
  void storePkiCerts(const Json& response) override { stored_responses.push_back(response); }

  int keygens = 0;
  std::vector<Json> stored_responses;
};

class NetworkConfigServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    auth_->credentials.userProfile = {{"sub", "auth0|user-1"}};
    server_.answer("GET " + kPrefix + "/client/config/node_CERT-1",
                   {200, R"({"pki":{"ignored":true},"static_host_map":{"10.1.0.1":["203.0.113.10:4242"]},)"
                         R"("listen":{"port":4243},"tun":{"mtu":1300},"cipher":"aes"})"});
    server_.answer(
        "GET " + kPrefix + "/exitnode/list",
        {200, R"([{"public_ip":"203.0.113.20","nebula_ip":"10.1.0.2","region":"eu","number":7,"name":"exit-1"}])"});
    server_.answer("GET " + kPrefix + "/dnsrepeater/list",
                   {200, R"([{"public_ip":"","nebula_ip":"10.1.0.53","region":"eu","number":"1","name":"dns"}])"});
    server_.answer("POST " + kPrefix + "/client/create", {200, R"({"pki":{"ca":"CA-PEM","cert":"CERT-1"}})"});
    server_.answer("DELETE " + kPrefix + "/client/delete/node_OLD", {200, ""});
    preferences_->lists["splitTunnelCIDRs:/korvane/office_lab"] = {"192.168.1.0/24"};
  }

  // Creating a client is the one POST that SetUp answers, so the tests use the number of bodies as
  // the number of registration requests.
  std::vector<std::string> posts() const {
    std::vector<std::string> bodies;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST") bodies.push_back(r.body);
    }
    return bodies;
  }

  testing::FakeRegistrationServer server_;
  std::shared_ptr<testing::FakeAuthClient> auth_ = std::make_shared<testing::FakeAuthClient>();
  std::shared_ptr<MemorySecureStore> store_ = std::make_shared<MemorySecureStore>();
  std::shared_ptr<MemoryPreferencesStore> preferences_ = std::make_shared<MemoryPreferencesStore>();
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  // The service and the configuration saving share store_, so the tests find the key pair, the
  // certificate record and the saved configuration in one map.
  NetworkConfigService service_{
      auth_,
      std::make_shared<RegistrationApiClient>(auth_, server_.audience()),
      platform_,
      store_,
      std::make_shared<NebulaConfigModificationService>(store_),
      std::make_shared<NetworkConfigModificationService>(std::make_shared<NetworkSettingsStorage>(preferences_))};
  std::shared_ptr<NebulaNetwork> network_ = std::make_shared<NebulaNetwork>("korvane", "office_lab");
};

TEST_F(NetworkConfigServiceTest, FirstAssemblyMakesAKeyPairRegistersAndSavesTheWholeConfiguration) {
  // A leftover node: the size of 1 checked below holds only if the list was cleared before the
  // fetched node was appended.
  network_->exitNodes = {ExitNode{}};
  run(service_.populateClientConfiguration(network_));

  EXPECT_EQ(platform_->keygens, 1);
  EXPECT_EQ(posts(), std::vector<std::string>{
                         R"({"auth0_sub":"auth0|user-1","device_id":"laptop_4c4c4544","public_key":"PUBLIC-1"})"});
  const Json& config = network_->config;
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  // ordered_json keeps insertion order, so this list also records the order of the steps: the PKI,
  // the service's settings, the four values added after them, then the two written once the config
  // is in place. "tun" keeps its position because "dev" is set inside the existing object.
  EXPECT_EQ(keys, (std::vector<std::string>{"pki", "static_host_map", "listen", "tun", "cipher", "name", "id", "key",
                                            "dnsServersList", "lastManagedUpdate", "logVerbosity"}));
  EXPECT_EQ(config["pki"]["ca"], "CA-PEM");
  EXPECT_EQ(config["pki"]["cert_expanded"]["details"]["name"], "node_CERT-1");
  EXPECT_EQ(config["pki"]["key"], "PRIVATE-1");
  EXPECT_EQ(config["key"], "PRIVATE-1");
  EXPECT_EQ(config["name"], "Halcyra Access (Office Lab)");
  EXPECT_EQ(config["id"], "node_CERT-1");
  EXPECT_EQ(config["tun"].dump(), R"({"mtu":1300,"dev":"halcyra0"})");
  EXPECT_EQ(network_->dnsServersList().at(0).nebula_ip, "10.1.0.53");
  // The fake platform reports no local network, and then the key must be absent, not null.
  EXPECT_FALSE(config.contains("localNetworkCIDR"));

  ASSERT_EQ(network_->exitNodes.size(), 1u);
  EXPECT_EQ(network_->exitNodes[0].number, "7");
  EXPECT_EQ(network_->capabilities,
            (std::vector<NetworkCapabilities>{NetworkCapabilities::dns, NetworkCapabilities::backhaul}));
  EXPECT_EQ(network_->splitTunnelCidrs, std::vector<std::string>{"192.168.1.0/24"});
  // Equality with the final config shows that saving came after the last change to it.
  EXPECT_EQ(Json::parse(store_->entries.at("windows_nebulaNetwork")), config);
  ASSERT_EQ(platform_->stored_responses.size(), 1u);
  EXPECT_TRUE(store_->entries.contains("pki/korvane/office_lab"));
  EXPECT_TRUE(store_->entries.contains("keyPair/korvane/office_lab"));
}

TEST_F(NetworkConfigServiceTest, AValidStoredCertificateIsReusedWithoutRegistering) {
  run(service_.populateClientConfiguration(network_));
  // A null list must work like an empty one: no exit nodes, and so no backhaul capability.
  server_.answer("GET " + kPrefix + "/exitnode/list", {200, "null"});
  // A fresh object carries nothing over from the first run, so the reuse can come only from the
  // store.
  auto again = std::make_shared<NebulaNetwork>("korvane", "office_lab");
  run(service_.populateClientConfiguration(again));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(again->config["id"], "node_CERT-1");
  EXPECT_TRUE(again->exitNodes.empty());
  EXPECT_EQ(again->capabilities, std::vector<NetworkCapabilities>{NetworkCapabilities::dns});
}

TEST_F(NetworkConfigServiceTest, AnExpiredCertificateIsReplacedUsingTheStoredKeyPair) {
  auto now = system_clock::now();
  NetworkCertificate cert("/korvane/office_lab", store_);
  cert.storeKeyPair({"STORED-PRIVATE", "STORED-PUBLIC"});
  Json expired = Json::object();
  // Ended a second ago, so retrievePki throws with "node_OLD", the name in the DELETE request that
  // SetUp answers.
  expired["cert_expanded"]["details"] = {{"name", "node_OLD"},
                                         {"notBefore", common::utcTimeTrimmed(now - hours(24))},
                                         {"notAfter", common::utcTimeTrimmed(now - seconds(1))}};
  expired["key"] = "STORED-PRIVATE";
  cert.saveNebulaPki(expired);

  run(service_.populateClientConfiguration(network_));
  // The old node's deletion is started without being awaited, so it may still be pending when the
  // assembly returns; the request lines are read after this.
  testing::settle();

  // No new pair was made: the expired certificate went, but the key pair stored beside it stayed
  // in use.
  EXPECT_EQ(platform_->keygens, 0);
  EXPECT_EQ(posts(), std::vector<std::string>{
                         R"({"auth0_sub":"auth0|user-1","device_id":"laptop_4c4c4544","public_key":"STORED-PUBLIC"})"});
  auto lines = server_.requestLines();
  EXPECT_NE(std::ranges::find(lines, "DELETE " + kPrefix + "/client/delete/node_OLD"), lines.end());
  EXPECT_EQ(network_->config["id"], "node_CERT-1");
  EXPECT_EQ(network_->config["key"], "STORED-PRIVATE");
}

TEST_F(NetworkConfigServiceTest, DuplicateNodeErrorDeletesTheNodeAndRepeatsTheAssembly) {
  // Two answers for the same request: the first attempt is refused, the repeat succeeds.
  server_.answer("POST " + kPrefix + "/client/create",
                 std::vector<testing::FakeRegistrationServer::Answer>{
                     {409, R"({"error_code":"DuplicateNodeError","message":"node 'laptop_4c4c4544' exists"})"},
                     {200, R"({"pki":{"ca":"CA-PEM","cert":"CERT-1"}})"}});
  server_.answer("DELETE " + kPrefix + "/client/delete/laptop_4c4c4544", {200, ""});
  run(service_.populateClientConfiguration(network_));
  auto lines = server_.requestLines();
  // The DELETE has to come between the two POSTs, since the repeat relies on the duplicate being
  // gone.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"POST " + kPrefix + "/client/create",
                                      "DELETE " + kPrefix + "/client/delete/laptop_4c4c4544",
                                      "POST " + kPrefix + "/client/create"}));
  EXPECT_EQ(network_->config["id"], "node_CERT-1");
  // The pair is stored before the certificate is requested, so the repeat finds it and makes no
  // second one.
  EXPECT_EQ(platform_->keygens, 1);
}

TEST_F(NetworkConfigServiceTest, RepeatsAfterDuplicateNodeErrorAreLimited) {
  server_.answer("POST " + kPrefix + "/client/create",
                 {409, R"({"error_code":"DuplicateNodeError","message":"node 'laptop_4c4c4544' exists"})"});
  server_.answer("DELETE " + kPrefix + "/client/delete/laptop_4c4c4544", {200, ""});
  try {
    run(service_.populateClientConfiguration(network_));
    FAIL() << "assembly succeeded";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()).find("DuplicateNodeError"), std::string::npos);
  }
  // One first attempt and three repeats give 1 + 3 = 4 requests.
  EXPECT_EQ(posts().size(), static_cast<std::size_t>(1 + kDuplicateNodeRepeats));
}

TEST_F(NetworkConfigServiceTest, AFailedAssemblyKeepsTheOldConfigButClearsExitNodes) {
  network_->config = Json{{"name", "previous"}};
  network_->exitNodes = {ExitNode{}};
  network_->capabilities = {NetworkCapabilities::dns};
  // Run with a separate network to put a valid certificate in the store. The next run then skips
  // registration and fails at the config request, before its own network's config is assigned.
  run(service_.populateClientConfiguration(std::make_shared<NebulaNetwork>("korvane", "office_lab")));
  server_.answer("GET " + kPrefix + "/client/config/node_CERT-1",
                 {422, R"({"error_code":"NodeNameInvalidError","message":"bad name"})"});
  EXPECT_THROW(run(service_.populateClientConfiguration(network_)), RegistrationApiError);
  EXPECT_EQ(network_->config, (Json{{"name", "previous"}}));
  EXPECT_TRUE(network_->exitNodes.empty());
  EXPECT_TRUE(network_->capabilities.empty());
  // The service itself deletes no current record, so the one saved by the first run was removed
  // within the refused getNebulaConfig call, which is given certStore.
  EXPECT_FALSE(store_->entries.contains("pki/korvane/office_lab"));
}

TEST_F(NetworkConfigServiceTest, OnlyNebulaNetworksAreAssembled) {
  try {
    run(service_.populateClientConfiguration(std::make_shared<Network>("korvane", "office_lab")));
    FAIL() << "a plain network was assembled";
  } catch (const AppError& e) {
    // The plain Network carries the nebula tag, as the text shows, so the failed cast is what
    // refuses it.
    EXPECT_STREQ(e.what(), "Unsupported network type: nebula");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(NebulaNetworkNameTest, LastPartWithBlanksForUnderscoresAndCapitalisedWords) {
  struct Row {
    const char* path;
    const char* name;
  };
  // The last two rows are the edge cases: an empty word between two underscores keeps both blanks,
  // and a path ending in a slash gives an empty name.
  for (const Row& row : {Row{"/org/my_LAB", "Halcyra Access (My Lab)"}, Row{"/org/office", "Halcyra Access (Office)"},
                         Row{"/org/a__b", "Halcyra Access (A  B)"}, Row{"/org/", "Halcyra Access ()"}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(NetworkConfigService::buildNebulaNetworkName(row.path), row.name);
  }
}

}  // namespace
}  // namespace app
