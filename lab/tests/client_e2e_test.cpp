// The client's services end to end, without a window: sign in against the
// lab identity server, assemble the lab network from the lab registration
// server, connect through the host's channels and the real wardend, and see
// the tunnel's state and address arrive; then disconnect.
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/services/nebula_config/nebula_config_generator.h"
#include "client/services/network_list/current_connection_notifier.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/storage/memory_stores.h"
#include "lab/tests/client_lab.h"
#include "test_support/qt/qt_app.h"

namespace {

using namespace lab;

class ClientLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::coreApp(); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: builds the lab's network namespaces";
    ASSERT_EQ(world_.up(), "");
    ASSERT_EQ(world_.startWardend(), "");
  }

  LabWorld world_{HX_BIN_DIR, HX_LAB_SCRIPT};
};

TEST_F(ClientLabTest, SignInAssembleConnectAndDisconnect) {
  ClientLab client(world_, HX_BIN_DIR);
  ASSERT_TRUE(client.signIn()) << "sign-in against the lab identity server failed";
  ASSERT_TRUE(client.auth().currentAccessToken().has_value());

  const auto network = client.firstNetwork();
  ASSERT_NE(network, nullptr) << "the access token grants no network";
  EXPECT_EQ(network->organisation, "halcyra");
  EXPECT_EQ(network->networkName, "hx_lab");
  client.assemble(network);
  EXPECT_EQ(network->name(), "Halcyra Access (Hx Lab)");
  ASSERT_EQ(network->exitNodes.size(), 1u);
  EXPECT_EQ(network->exitNodes[0].nebula_ip, "10.42.0.20");
  const auto certificate = network->certInfo();
  ASSERT_TRUE(certificate.has_value());
  // The certificate the lab registration server signed for this device.
  const std::vector<std::string> ips = certificate->cert.details.ips;
  ASSERT_EQ(ips.size(), 1u);
  EXPECT_TRUE(ips[0].starts_with("10.42.1.")) << ips[0];

  // The choice the connect button would send: the network and its first exit node.
  app::CurrentConnectionNotifier current(
      std::make_shared<app::CurrentConnectionStorage>(std::make_shared<app::MemoryPreferencesStore>()));
  current.setCurrentConnection(app::ConnectionInfo{network, std::nullopt});
  ASSERT_TRUE(current.state().exitNode.has_value());

  auto& vpn = client.vpn();
  EXPECT_TRUE(vpn.outputs().currentState().is(app::VpnStateKind::notConnected));
  await(vpn.connect(current.state()));
  ASSERT_TRUE(client.waitForState(app::VpnStateKind::connected, std::chrono::seconds(60)))
      << vpn.outputs().currentState().kindName() << "\n"
      << readFile(world_.wardendLog());
  EXPECT_EQ(vpn.outputs().currentIp(), ips[0]);
  EXPECT_NE(world_.nebulaInClient(), "");
  // The tunnel carries traffic: the web host sees the exit node.
  const std::string body = inClient(
      "timeout 10 bash -c 'exec 3<>/dev/tcp/198.51.100.80/80; printf \"GET / HTTP/1.0\\r\\n\\r\\n\" >&3; cat <&3'");
  EXPECT_NE(body.find(kExitPublic), std::string::npos) << body;

  await(vpn.disconnect());
  ASSERT_TRUE(client.waitForState(app::VpnStateKind::notConnected, std::chrono::seconds(30)))
      << vpn.outputs().currentState().kindName();
  EXPECT_EQ(world_.nebulaInClient(), "");
}

}  // namespace
