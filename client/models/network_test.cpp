/*
 * Checks how networks get their names, how the configuration accessors behave on missing and
 * present keys, and how the list looks networks up. Configurations are built in place through the
 * public config member, as a tree or from JSON text. The accessors are called again after each
 * change, which shows that they read the current tree.
 */
#include "client/models/network.h"

#include <gtest/gtest.h>

#include "client/models/network_list.h"
#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

TEST(NetworkTest, PermissionTextWithFourPartsNamesTheNetworkAnyOtherShapeIsUnknown) {
  struct Row {
    const char* permission;
    const char* organisation;
    const char* network;
  };
  // The second row has an empty fourth part and still counts as four; the rows after it have
  // three, five and one part.
  const std::vector<Row> rows = {
      {"korvane:office_lab:client:create", "korvane", "office_lab"},
      {"a:b:c:", "a", "b"},
      {"korvane:office:create", "Unknown", "Unknown"},
      {"korvane:office:client:create:x", "Unknown", "Unknown"},
      {"", "Unknown", "Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.permission);
    NebulaNetwork network(row.permission);
    EXPECT_EQ(network.organisation, row.organisation);
    EXPECT_EQ(network.networkName, row.network);
    EXPECT_EQ(network.getUrlPath(), std::string("/") + row.organisation + "/" + row.network);
    EXPECT_EQ(network.type, NetworkType::nebula);
    EXPECT_TRUE(network.exitNodes.empty());
    // Naming a network leaves its configuration an empty object, to be filled later.
    EXPECT_TRUE(network.config.empty());
  }
}

TEST(NetworkTest, AccessorsDefaultWhenKeysAreAbsent) {
  NebulaNetwork network("o", "n");
  EXPECT_EQ(network.name(), "");
  EXPECT_EQ(network.port(), 0);
  EXPECT_EQ(network.key(), std::nullopt);
  EXPECT_EQ(network.logVerbosity(), "info");
  EXPECT_TRUE(network.dnsServersList().empty());
  // The certificate getters differ from the others: without a "pki" map they raise an error
  // instead of giving a default.
  EXPECT_THROW(network.ca(), AppError);
  EXPECT_THROW(network.certInfo(), AppError);

  // A "listen" map without a "port" gives the same 0 as no "listen" at all.
  network.config["listen"] = Json::object();
  EXPECT_EQ(network.port(), 0);
  // With the map present but empty, the same two getters report no certificate instead of
  // throwing.
  network.config["pki"] = Json::object();
  EXPECT_TRUE(network.ca().empty());
  EXPECT_EQ(network.certInfo(), std::nullopt);
}

TEST(NetworkTest, AccessorsReadAndWriteTheConfiguration) {
  NebulaNetwork network("o", "n");
  // The raw and expanded forms of each certificate stand side by side under "pki", and the getters
  // have to pair them correctly. The distinct texts would reveal a mix-up of CA and node
  // certificate.
  network.config = Json::parse(R"j({
    "pki": {"ca": "CA PEM\n", "cert": "CERT PEM\n", "ca_expanded": {"details": {"name": "Lab CA", "isCa": true}},
            "cert_expanded": {"details": {"name": "node_1"}, "fingerprint": "ab"}},
    "listen": {"port": 4242},
    "name": "Halcyra Access (N)",
    "key": "KEY PEM\n",
    "dnsServersList": [{"public_ip": "", "nebula_ip": "10.1.0.53", "region": "eu", "number": 1, "name": "dns"}]
  })j");
  EXPECT_EQ(network.port(), 4242);
  EXPECT_EQ(network.name(), "Halcyra Access (N)");
  EXPECT_EQ(network.key(), "KEY PEM\n");
  ASSERT_EQ(network.ca().size(), 1u);
  EXPECT_EQ(network.ca()[0].rawCert, "CA PEM\n");
  EXPECT_EQ(network.ca()[0].cert.details.isCa, true);
  ASSERT_TRUE(network.certInfo().has_value());
  EXPECT_EQ(network.certInfo()->cert.details.name, "node_1");
  EXPECT_EQ(network.certInfo()->rawCert, "CERT PEM\n");
  ASSERT_EQ(network.dnsServersList().size(), 1u);
  EXPECT_EQ(network.dnsServersList()[0].nebula_ip, "10.1.0.53");
  // The JSON number 1 arrives as the text "1", by the reading rule of the DNS record.
  EXPECT_EQ(network.dnsServersList()[0].number, "1");

  network.setLogVerbosity("debug");
  EXPECT_EQ(network.logVerbosity(), "debug");
  network.setLocalNetworkCIDR("192.168.1.0/24");
  EXPECT_EQ(network.config["localNetworkCIDR"], "192.168.1.0/24");
  // None has to remove the key itself; a null left in its place would still be found by
  // contains().
  network.setLocalNetworkCIDR(std::nullopt);
  EXPECT_FALSE(network.config.contains("localNetworkCIDR"));
  network.setLastManagedUpdate(std::chrono::system_clock::now());
  // The value depends on the clock, so the test checks the type alone.
  EXPECT_TRUE(network.config["lastManagedUpdate"].is_string());
}

TEST(NetworkListTest, FindByNameGivesTheFirstMatchOrNone) {
  auto first = std::make_shared<NebulaNetwork>("a", "lab");
  auto second = std::make_shared<NebulaNetwork>("b", "lab");
  // Both networks are called "lab" and differ in organisation, so the lookup below can tell first
  // from second by pointer.
  NetworkList list({first, second});
  EXPECT_EQ(list.findByName("lab"), first);
  EXPECT_EQ(list.findByName("office"), nullptr);
  EXPECT_EQ(list.findByName(std::nullopt), nullptr);
}

}  // namespace
}  // namespace app
