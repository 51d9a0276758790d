/*
 * Drives the backend through a fake supervisor link, with no service behind it. Updates pushed
 * into the fake must come out as values on the outputs or as logged errors, and the commands the
 * fake records must match the protocol's JSON exactly. The fixture runs init before each test, so
 * listening is already on when a test starts, and the tests put their collectors in place before
 * they push. Log lines are checked too, above all that the private key stays out of them.
 */
#include "client/services/vpn/remote_vpn_backend.h"

#include <gtest/gtest.h>

#include "client/services/vpn/vpn_test_support.h"
#include "client/services/vpn/windows_named_pipe_connection.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::Collector;
using testing::FakeSupervisorComms;

// The key is a recognizable marker text, so a test can look for it in the sent command and in the
// log.
std::shared_ptr<NebulaNetwork> testNetwork() {
  auto network = std::make_shared<NebulaNetwork>("acme", "lab");
  network->config = nlohmann::ordered_json::parse(R"({
    "pki": {"ca": "CA PEM\n", "ca_expanded": {}, "cert": "CERT PEM\n", "cert_expanded": {}},
    "key": "PRIVATE KEY PEM\n",
    "dnsServersList": [{"public_ip":"203.0.113.10","nebula_ip":"10.42.0.1","region":"eu","number":"1","name":"dns1"}]
  })");
  return network;
}

class RemoteVpnBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    auto comms = std::make_unique<FakeSupervisorComms>();
    // Ownership moves to the backend on the next line; this raw pointer stays usable for as long
    // as backend_ lives.
    comms_ = comms.get();
    // The clock reads now_ms_ at each call, so a test moves time by assigning to it.
    backend_ = std::make_unique<RemoteVpnBackend>(std::move(comms), [this] { return now_ms_; });
    test_support::wait(backend_->init(outputs_));
  }

  testing::LogCapture log_;
  VpnOutputs outputs_;
  FakeSupervisorComms* comms_ = nullptr;
  std::int64_t now_ms_ = 0;
  // Declared last so that it is destroyed first, while the outputs and the time it refers to still
  // exist.
  std::unique_ptr<RemoteVpnBackend> backend_;
};

TEST_F(RemoteVpnBackendTest, StateUpdatesSelectTheirStateAndLogTheDataKind) {
  Collector<VpnState> states(outputs_.states());
  // Case does not matter, so the first three give the connected state. The unknown word "up" is
  // not dropped but gives an error state.
  for (const char* text : {"Connected", "CONNECTED", "connected", "up"}) comms_->pushUpdate("currentState", text);
  testing::pumpEvents();
  ASSERT_EQ(states.values.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(states.values[i].isIdenticalTo(VpnState::connected()));
  EXPECT_EQ(states.values[3].kind(), VpnStateKind::error);
  EXPECT_EQ(outputs_.currentState().kind(), VpnStateKind::error);
  EXPECT_TRUE(log_.contains("Received currentState message: CONNECTED (String)"));
  EXPECT_TRUE(log_.contains("VPN State in VpnOutputs widget: VpnError"));
}

TEST_F(RemoteVpnBackendTest, UpdatesThatCannotBeReadEmitNothing) {
  Collector<VpnState> states(outputs_.states());
  Collector<std::string> ips(outputs_.ipAddresses());
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  // The first five pushes each log one uncaught error: a number and a missing value for the state,
  // an array for the address, and two start times that are not decimal text. The last three, with
  // an unknown type, no type and a type that is not text, are ignored silently, which is why the
  // count below is 5 and not 8.
  comms_->pushUpdate("currentState", 3);
  comms_->pushUpdate("currentState", std::nullopt);
  comms_->pushUpdate("ipAddress", nlohmann::json::array());
  comms_->pushUpdate("nebulaStartMsSinceEpoch", "12abc");
  comms_->pushUpdate("nebulaStartMsSinceEpoch", 5);
  comms_->pushUpdate("somethingNew", "connected");
  comms_->push({{"data", "connected"}});
  comms_->push({{"updateType", 1}, {"data", "connected"}});
  testing::pumpEvents();
  EXPECT_TRUE(states.values.empty());
  EXPECT_TRUE(ips.values.empty());
  EXPECT_TRUE(elapsed.values.empty());
  EXPECT_EQ(outputs_.currentState().kind(), VpnStateKind::notConnected);
  EXPECT_FALSE(backend_->elapsedTimerRunning());
  EXPECT_EQ(log_.count("ERROR: Uncaught error: "), 5u);
}

TEST_F(RemoteVpnBackendTest, EachUpdateTypeReachesItsOutput) {
  Collector<std::string> ips(outputs_.ipAddresses());
  Collector<std::string> versions(outputs_.nebulaVersions());
  Collector<std::string> nebula_logs(outputs_.nebulaLogFilePaths());
  Collector<std::string> supervisor_logs(outputs_.supervisorLogFilePaths());
  Collector<PrimaryGatewayInfo> gateways(outputs_.primaryGateway());
  Collector<std::vector<TrustedNetwork>> trusted(outputs_.trustedNetworks());
  Collector<VpnState> states(outputs_.states());

  comms_->pushUpdate("ipAddress", "10.42.0.17/16");
  // A missing address must still reach the outputs, where it appears as an empty text, so that an
  // old address does not linger.
  comms_->pushUpdate("ipAddress", std::nullopt);
  comms_->pushUpdate("nebulaVersion", "1.9.5");
  comms_->pushUpdate("nebulaLogFilePath", "/var/lib/Korvane/Vantri/logs/nebula.log");
  comms_->pushUpdate("supervisorLogFilePath", "/var/lib/Korvane/Vantri/logs/wardend.log");
  comms_->pushUpdate("primaryGateway", std::nullopt);
  comms_->pushUpdate("primaryGateway", R"({"ssid":"","mac":"aa:bb","label":"Wired Network using MAC aa:bb"})");
  comms_->pushUpdate("trustedNetworks", R"([{"name":"Home","gatewayMacs":["aa:bb"]},5])");
  // Valid JSON but not an array: it must come through as an empty list that replaces the one
  // network sent just before.
  comms_->pushUpdate("trustedNetworks", "{}");
  comms_->pushUpdate(kPipeDisconnectedUpdate, std::nullopt);
  testing::pumpEvents();

  EXPECT_EQ(ips.values, (std::vector<std::string>{"10.42.0.17/16", ""}));
  EXPECT_EQ(outputs_.currentIp(), "");
  EXPECT_EQ(versions.values, std::vector<std::string>{"1.9.5"});
  EXPECT_EQ(nebula_logs.values, std::vector<std::string>{"/var/lib/Korvane/Vantri/logs/nebula.log"});
  EXPECT_EQ(supervisor_logs.values, std::vector<std::string>{"/var/lib/Korvane/Vantri/logs/wardend.log"});
  const PrimaryGatewayInfo wired{"", "aa:bb", "Wired Network using MAC aa:bb"};
  // The first, empty gateway comes from the update without data, which is emitted and not skipped.
  EXPECT_EQ(gateways.values, (std::vector<PrimaryGatewayInfo>{{}, wired}));
  EXPECT_EQ(outputs_.currentPrimaryGateway(), wired);
  const std::vector<TrustedNetwork> home{{"Home", {"aa:bb"}, {}, {}}};
  EXPECT_EQ(trusted.values, (std::vector<std::vector<TrustedNetwork>>{home, {}}));
  EXPECT_TRUE(outputs_.currentTrustedNetworks().empty());
  // None of the other update types may touch the state, so the single value is the one from the
  // disconnect signal.
  ASSERT_EQ(states.values.size(), 1u);
  EXPECT_TRUE(states.values[0].isIdenticalTo(VpnState::commsDisconnected()));

  EXPECT_TRUE(log_.contains("Received ipAddress: 10.42.0.17/16"));
  EXPECT_TRUE(log_.contains(R"(Received primaryGateway: ssid="" mac="aa:bb" label="Wired Network using MAC aa:bb")"));
  EXPECT_TRUE(log_.contains("Received trustedNetworks: 1 entries"));
  EXPECT_TRUE(log_.contains("Received trustedNetworks: 0 entries"));
  EXPECT_TRUE(log_.contains("Received __PIPE_DISCONNECTED__ signal"));
}

TEST_F(RemoteVpnBackendTest, StartTimeZeroStopsTheClockAndEmitsMinusOneEachTime) {
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  // Four seconds after the start time pushed next, so the clock runs with a start in the past.
  now_ms_ = 1'700'000'004'000;
  comms_->pushUpdate("nebulaStartMsSinceEpoch", "1700000000000");
  testing::pumpEvents();
  EXPECT_TRUE(backend_->elapsedTimerRunning());
  EXPECT_EQ(backend_->connectedMsSinceEpoch(), 1'700'000'000'000);
  // Sent twice to show that a repeated zero emits -1 again, even though the clock has already
  // stopped.
  comms_->pushUpdate("nebulaStartMsSinceEpoch", "0");
  comms_->pushUpdate("nebulaStartMsSinceEpoch", "0");
  testing::pumpEvents();
  EXPECT_FALSE(backend_->elapsedTimerRunning());
  EXPECT_EQ(backend_->lastElapsedSecs(), -1);
  ASSERT_GE(elapsed.values.size(), 2u);
  // Looks at the last two values only, because the running clock may have emitted elapsed seconds
  // before them.
  EXPECT_EQ(std::vector<std::int64_t>(elapsed.values.end() - 2, elapsed.values.end()),
            (std::vector<std::int64_t>{-1, -1}));
  EXPECT_TRUE(log_.contains("Received nebulaStartMsSinceEpoch: 0"));
}

TEST_F(RemoteVpnBackendTest, ConnectSendsTheWholeConfigurationButLogsItWithoutTheConfig) {
  test_support::wait(backend_->connect(ConnectionInfo{testNetwork(), std::nullopt}));
  ASSERT_EQ(comms_->commands.size(), 1u);
  // Parsed into the ordered type so that the list of keys shows the order in which they were sent.
  auto sent = nlohmann::ordered_json::parse(comms_->commands[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "config", "dnsServers", "exitNode", "splitTunnelCidrs"}));
  EXPECT_EQ(sent["action"], "vpn.connect");
  EXPECT_NE(sent["config"].get<std::string>().find("PRIVATE KEY PEM"), std::string::npos);
  EXPECT_EQ(sent["dnsServers"].dump(),
            R"([{"public_ip":"203.0.113.10","nebula_ip":"10.42.0.1","region":"eu","number":"1","name":"dns1"}])");
  EXPECT_TRUE(sent["exitNode"].is_null());
  // Without ranges the key is still sent, with an empty array, unlike a trusted network's empty
  // lists, which are left out.
  EXPECT_EQ(sent["splitTunnelCidrs"], nlohmann::ordered_json::array());
  // In the logged text "dnsServers" directly follows "action", the place where "config" stands in
  // the sent command.
  EXPECT_TRUE(log_.contains(
      R"(Sending vpn.connect command {"action":"vpn.connect","dnsServers":[{"public_ip":"203.0.113.10")"));
  EXPECT_FALSE(log_.contains("PRIVATE KEY PEM"));
}

TEST_F(RemoteVpnBackendTest, ConnectWithExitNodeAndRangesCarriesThem) {
  auto network = testNetwork();
  network->splitTunnelCidrs = {"192.0.2.0/24", "198.51.100.0/24"};
  ExitNode exit{"203.0.113.20", "10.42.0.20", "eu", "2", "exit2"};
  test_support::wait(backend_->connect(ConnectionInfo{network, exit}));
  ASSERT_EQ(comms_->commands.size(), 1u);
  auto sent = nlohmann::ordered_json::parse(comms_->commands[0]);
  EXPECT_EQ(sent["exitNode"].dump(),
            R"({"public_ip":"203.0.113.20","nebula_ip":"10.42.0.20","region":"eu","number":"2","name":"exit2"})");
  EXPECT_EQ(sent["splitTunnelCidrs"].dump(), R"(["192.0.2.0/24","198.51.100.0/24"])");
  // The exit node has to reach the generated configuration too, not just its own key in the
  // command.
  EXPECT_NE(sent["config"].get<std::string>().find("10.42.0.20"), std::string::npos);
}

TEST_F(RemoteVpnBackendTest, ConnectWithoutNebulaNetworkSendsNothing) {
  // The first call has no network at all and the second a plain Network that is not a
  // NebulaNetwork; both must fail before a command is sent.
  EXPECT_THROW(test_support::wait(backend_->connect(ConnectionInfo{})), AppError);
  EXPECT_THROW(test_support::wait(backend_->connect(ConnectionInfo{std::make_shared<Network>("acme", "plain"), {}})),
               AppError);
  EXPECT_TRUE(comms_->commands.empty());
}

TEST_F(RemoteVpnBackendTest, OtherRequestsHaveTheirExactShape) {
  test_support::wait(backend_->disconnect());
  test_support::wait(backend_->requestCurrentState());
  test_support::wait(backend_->setTrustedNetworks({TrustedNetwork{"Home"}, TrustedNetwork{"Cafe", {"aa:bb"}, {}, {}}}));
  EXPECT_EQ(
      comms_->commands,
      (std::vector<std::string>{
          R"({"action":"vpn.disconnect"})",
          R"({"action":"vpn.requestCurrentState"})",
          R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Home"},)"
          R"({"name":"Cafe","gatewayMacs":["aa:bb"]}]})",
      }));
  EXPECT_TRUE(log_.contains("Sending vpn.disconnect"));
  EXPECT_TRUE(log_.contains("Sending vpn.requestCurrentState"));
  EXPECT_TRUE(log_.contains("Sending trustedNetworks.set with 2 entries"));
}

TEST_F(RemoteVpnBackendTest, ASecondInitHandlesEachMessageOnce) {
  // SetUp has already run init once on the same outputs. Had the first handler survived, the
  // single update below would give two states.
  test_support::wait(backend_->init(outputs_));
  EXPECT_EQ(comms_->inits, 2);
  Collector<VpnState> states(outputs_.states());
  comms_->pushUpdate("currentState", "connecting");
  testing::pumpEvents();
  EXPECT_EQ(states.values.size(), 1u);
}

}  // namespace
}  // namespace app
