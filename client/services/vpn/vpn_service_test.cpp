/*
 * Exercises VpnService with a real RemoteVpnBackend over a fake supervisor link. Requests travel
 * from the service, notifiers or controller down to the fake's list of sent commands; reports
 * enter through pushUpdate, pass through the backend and the outputs, and end in the notifiers.
 * The tests pump events between pushing a report and checking its effect. Command counts include
 * the state request that init() sends, so a started service begins at one. The last test checks
 * which backend a platform gets.
 */
#include "client/services/vpn/vpn_service.h"

#include <gtest/gtest.h>

#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/remote_vpn_backend.h"
#include "client/services/vpn/vpn_controller.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::Collector;
using testing::FakeSupervisorComms;

// Gives connect requests a network with a config; without one the connect is refused before any
// command goes out.
std::shared_ptr<NebulaNetwork> testNetwork() {
  auto network = std::make_shared<NebulaNetwork>("acme", "lab");
  network->config = nlohmann::ordered_json::parse(
      R"({"pki": {"ca": "CA\n", "ca_expanded": {}, "cert": "CERT\n", "cert_expanded": {}}, "key": "KEY\n"})");
  return network;
}

class VpnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::coreApp(); }

  std::shared_ptr<VpnService> started() {
    test_support::wait(service_->init());
    return service_;
  }
  std::string lastAction() const {
    return comms_->commands.empty() ? "" : nlohmann::json::parse(comms_->commands.back()).value("action", "");
  }

  testing::LogCapture log_;
  FakeSupervisorComms* comms_ = nullptr;
  // comms_ must stay declared above service_: this initializer fills it, and a nullptr initializer
  // running afterwards would wipe it. The pointer is only borrowed, as ownership of the fake moves
  // into the backend.
  std::shared_ptr<VpnService> service_ = [this] {
    auto comms = std::make_unique<FakeSupervisorComms>();
    comms_ = comms.get();
    return std::make_shared<VpnService>(std::make_unique<RemoteVpnBackend>(std::move(comms)));
  }();
};

TEST_F(VpnServiceTest, InitStartsTheLinkThenAsksForTheState) {
  started();
  EXPECT_EQ(comms_->inits, 1);
  EXPECT_EQ(comms_->commands, std::vector<std::string>{R"({"action":"vpn.requestCurrentState"})"});
}

TEST_F(VpnServiceTest, InitFailuresKeepTheirPlatformCode) {
  // The code set on the link has to come back unchanged from code(), so that callers can tell an
  // absent service from other failures.
  comms_->send_error = "PipeConnectionError";
  try {
    test_support::wait(service_->init());
    FAIL() << "init succeeded without a service";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "PipeConnectionError");
  }
}

TEST_F(VpnServiceTest, FailedConnectOrDisconnectShowsAnErrorAndRaises) {
  started();
  Collector<VpnState> states(service_->states());
  comms_->send_error = "SendCommandError";
  EXPECT_THROW(test_support::wait(service_->connect(ConnectionInfo{testNetwork(), std::nullopt})), PlatformException);
  EXPECT_THROW(test_support::wait(service_->disconnect()), PlatformException);
  // No network here, so the failure is an AppError, yet it takes the same catch path in connect()
  // and adds the third error state.
  EXPECT_THROW(test_support::wait(service_->connect(ConnectionInfo{})), AppError);
  testing::pumpEvents();
  ASSERT_EQ(states.values.size(), 3u);
  for (const auto& state : states.values) EXPECT_EQ(state.label(), "Error");
  EXPECT_EQ(service_->currentUiState().vpnState.kind(), VpnStateKind::error);
}

TEST_F(VpnServiceTest, FailedTrustedNetworkChangeShowsNothing) {
  started();
  Collector<VpnState> states(service_->states());
  comms_->send_error = "SendCommandError";
  EXPECT_THROW(test_support::wait(service_->setTrustedNetworks({TrustedNetwork{"Home"}})), PlatformException);
  testing::pumpEvents();
  EXPECT_TRUE(states.values.empty());
}

TEST_F(VpnServiceTest, UiStateStartsFromTheCachesAndFollowsTheStreams) {
  started();
  VpnUiStateNotifier early(service_);
  EXPECT_EQ(early.state().vpnState.kind(), VpnStateKind::notConnected);
  EXPECT_EQ(early.state().ip, "");
  // This 0 is the initial value of the cache in VpnOutputs; the backend's own -1 has not been
  // emitted yet.
  EXPECT_EQ(early.state().elapsedSecsSinceConnect, 0);

  comms_->pushUpdate("currentState", "connected");
  comms_->pushUpdate("ipAddress", "10.42.0.17/16");
  // A start time below 1 stands for not connected, so the clock emits -1 in place of seconds.
  comms_->pushUpdate("nebulaStartMsSinceEpoch", "0");
  testing::pumpEvents();
  EXPECT_EQ(early.state().vpnState.kind(), VpnStateKind::connected);
  EXPECT_EQ(early.state().ip, "10.42.0.17/16");
  EXPECT_EQ(early.state().elapsedSecsSinceConnect, -1);
  EXPECT_TRUE(log_.contains("VpnUiState updated with reason: Ip Address Changed, ip: 10.42.0.17/16"));

  // A holder built later shows what was reported before it.
  VpnUiStateNotifier late(service_);
  EXPECT_EQ(late.state().vpnState.kind(), VpnStateKind::connected);
  EXPECT_EQ(late.state().ip, "10.42.0.17/16");
  EXPECT_EQ(late.state().elapsedSecsSinceConnect, -1);
}

TEST_F(VpnServiceTest, RepeatedFixedStateLogsOnceAndRepeatedErrorLogsEachTime) {
  started();
  VpnUiStateNotifier ui(service_);
  int replacements = 0;
  auto watch = ui.watch([&](const VpnUiState&) { ++replacements; });
  const std::string changed = "VpnUiState updated with reason: Vpn State Changed, vpnState: ";
  comms_->pushUpdate("currentState", "connected");
  // Both updates carry the one shared connected value. The holder is replaced twice, but the
  // second value is identical to the first, so just one line is logged.
  comms_->pushUpdate("currentState", "connected");
  testing::pumpEvents();
  EXPECT_EQ(log_.count(changed + "VpnConnected"), 1u);
  EXPECT_EQ(replacements, 2);
  // "up" is not in the state table, so each update makes a new error value; the two are not
  // identical and both are logged.
  comms_->pushUpdate("currentState", "up");
  comms_->pushUpdate("currentState", "up");
  testing::pumpEvents();
  EXPECT_EQ(log_.count(changed + "VpnError"), 2u);
  comms_->pushUpdate("ipAddress", "10.0.0.1");
  comms_->pushUpdate("ipAddress", "10.0.0.1");
  testing::pumpEvents();
  EXPECT_EQ(log_.count("Ip Address Changed, ip: 10.0.0.1"), 1u);
}

TEST_F(VpnServiceTest, ToggleDisconnectsOnlyWhileConnectedOrTunnelUnavailable) {
  started();
  // The controller reads this holder, which is set by hand below, so each row picks the shown
  // state without a report from the backend.
  StateHolder<VpnUiState> ui(VpnUiState{});
  VpnController controller(service_, ui, [] { return ConnectionInfo{testNetwork(), std::nullopt}; });
  struct Row {
    VpnState shown;
    const char* want;
  };
  // A connection attempt in progress does not count as connected: connecting and reconnecting both
  // lead to another connect request.
  const std::vector<Row> rows = {
      {VpnState::connected(), "vpn.disconnect"}, {VpnState::tunnelUnavailable(), "vpn.disconnect"},
      {VpnState::notConnected(), "vpn.connect"}, {VpnState::inTrustedNetwork(), "vpn.connect"},
      {VpnState::error(), "vpn.connect"},        {VpnState::reconnecting(), "vpn.connect"},
      {VpnState::connecting(), "vpn.connect"},   {VpnState::commsDisconnected(), "vpn.connect"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown.kindName());
    ui.setState(VpnUiState{row.shown, "", 0});
    const std::size_t before = comms_->commands.size();
    controller.toggleConnection();
    testing::pumpEvents();
    ASSERT_EQ(comms_->commands.size(), before + 1);
    EXPECT_EQ(lastAction(), row.want);
  }
}

TEST_F(VpnServiceTest, ToggleWithoutNetworkShowsAnErrorAndReportsIt) {
  started();
  VpnUiStateNotifier ui(service_);
  VpnController controller(service_, ui, [] { return ConnectionInfo{}; });
  controller.toggleConnection();
  testing::pumpEvents();
  EXPECT_EQ(ui.state().vpnState.label(), "Error");
  // The one command is the state request from init(): the connect failed before sending anything.
  EXPECT_EQ(comms_->commands.size(), 1u);
  EXPECT_TRUE(log_.contains("ERROR: Uncaught error: "));
}

TEST_F(VpnServiceTest, AddGatewayNamesWiredNetworksAndSendsOnlyOncePerMac) {
  started();
  TrustedNetworksNotifier trusted(service_);
  // The empty first field, the ssid, marks a wired network, which is sent under the name Wired
  // instead of the label.
  const PrimaryGatewayInfo wired{"", "aa:bb:cc:dd:ee:ff", "Wired Network using MAC aa:bb:cc:dd:ee:ff"};
  test_support::wait(trusted.addGateway(wired));
  ASSERT_EQ(comms_->commands.size(), 2u);
  EXPECT_EQ(
      comms_->commands.back(),
      R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Wired","gatewayMacs":["aa:bb:cc:dd:ee:ff"]}]})");
  // The holder changes only when the service reports the list back.
  EXPECT_TRUE(trusted.state().empty());
  // This report puts the gateway in the holder; from then on addGateway finds the MAC and sends
  // nothing.
  comms_->pushUpdate("trustedNetworks", R"([{"name":"Wired","gatewayMacs":["aa:bb:cc:dd:ee:ff"]}])");
  testing::pumpEvents();
  ASSERT_EQ(trusted.state().size(), 1u);
  EXPECT_TRUE(trusted.containsGateway(wired));
  test_support::wait(trusted.addGateway(wired));
  // Without a MAC there is nothing to match on, so the request is dropped and the count stays at
  // 2.
  test_support::wait(trusted.addGateway(PrimaryGatewayInfo{"Cafe", "", ""}));
  EXPECT_EQ(comms_->commands.size(), 2u);
  // The command carries the whole list, the reported Wired entry followed by the new one, not just
  // the addition.
  test_support::wait(trusted.addGateway(PrimaryGatewayInfo{"Cafe", "11:22:33:44:55:66", ""}));
  EXPECT_EQ(
      comms_->commands.back(),
      R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Wired","gatewayMacs":["aa:bb:cc:dd:ee:ff"]},)"
      R"({"name":"Cafe","gatewayMacs":["11:22:33:44:55:66"]}]})");
}

TEST_F(VpnServiceTest, GatewayMatchingIsExactAndRemovalSendsOnlyWhenSomethingGoes) {
  started();
  comms_->pushUpdate("trustedNetworks",
                     R"([{"name":"Home","gatewayMacs":["aa:bb"]},{"name":"Office","gatewayMacs":["cc:dd","ee:ff"]}])");
  testing::pumpEvents();
  TrustedNetworksNotifier trusted(service_);
  ASSERT_EQ(trusted.state().size(), 2u);
  // MACs are compared as written: AA:BB does not match the stored aa:bb, and an empty MAC matches
  // nothing.
  EXPECT_FALSE(trusted.containsGateway(PrimaryGatewayInfo{"", "AA:BB", ""}));
  EXPECT_FALSE(trusted.containsGateway(PrimaryGatewayInfo{"", "", ""}));
  EXPECT_TRUE(trusted.containsGateway(PrimaryGatewayInfo{"", "ee:ff", ""}));

  const std::size_t sent = comms_->commands.size();
  test_support::wait(trusted.removeByMac("99:99"));
  test_support::wait(trusted.removeByMac(""));
  EXPECT_EQ(comms_->commands.size(), sent);
  // ee:ff is Office's second MAC, yet the whole network goes, cc:dd included, so Home alone is
  // left in the list.
  test_support::wait(trusted.removeByMac("ee:ff"));
  EXPECT_EQ(comms_->commands.back(),
            R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Home","gatewayMacs":["aa:bb"]}]})");
  test_support::wait(trusted.setAll({}));
  EXPECT_EQ(comms_->commands.back(), R"({"action":"trustedNetworks.set","trustedNetworks":[]})");
}

TEST_F(VpnServiceTest, PrimaryGatewayHolderStartsFromTheCacheAndFollows) {
  started();
  comms_->pushUpdate("primaryGateway", R"({"ssid":"Cafe","mac":"aa:bb","label":"Cafe using MAC aa:bb"})");
  testing::pumpEvents();
  PrimaryGatewayNotifier gateway(service_);
  EXPECT_EQ(gateway.state(), (PrimaryGatewayInfo{"Cafe", "aa:bb", "Cafe using MAC aa:bb"}));
  // An update with no value resets the holder to an empty gateway instead of keeping Cafe.
  comms_->pushUpdate("primaryGateway", std::nullopt);
  testing::pumpEvents();
  EXPECT_TRUE(gateway.state().empty());
}

TEST(VpnBackendSelectionTest, EachPlatformGetsItsBackendOrItsRefusal) {
  test_support::coreApp();
  // Declared before the services so that it is destroyed after them.
  common::module_messages::Messenger messenger;
  auto windows = VpnService::forPlatform(TargetPlatformEx::windows, messenger.clientSide());
  EXPECT_NE(dynamic_cast<RemoteVpnBackend*>(&windows->backend()), nullptr);
  auto android = VpnService::forPlatform(TargetPlatformEx::android, messenger.clientSide());
  EXPECT_EQ(dynamic_cast<RemoteVpnBackend*>(&android->backend()), nullptr);
  EXPECT_EQ(android->backend().connectedMsSinceEpoch(), 0);
  EXPECT_EQ(android->backend().lastElapsedSecs(), -1);
  struct Row {
    TargetPlatformEx platform;
    const char* text;
  };
  // The texts are compared in full, so rewording either message in forPlatform has to be matched
  // here. linux has no case there and gets the default's text.
  for (const Row& row : {Row{TargetPlatformEx::macos,
                             "RemoteVpnBackend using communications transport other than WindowsNamePipeConnection "
                             "not yet implemented"},
                         Row{TargetPlatformEx::linux, "Platform not supported for VpnConnectionService"}}) {
    SCOPED_TRACE(row.text);
    try {
      VpnService::forPlatform(row.platform, messenger.clientSide());
      FAIL() << "selection succeeded";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), row.text);
    }
  }
}

}  // namespace
}  // namespace app
