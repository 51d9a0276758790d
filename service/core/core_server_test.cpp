#include "service/core/core_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service/core/fake_storage.h"
#include "service/core/saved_state.h"
#include "service/core/test_support.h"
#include "service/file_storage/storage.h"

namespace wardend::core {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Must match the order of sends in sendStateInformationToUi. Its size also tells readReport how
// many updates to take, so an update added there has to be added here.
const std::vector<std::string> kReportOrder = {"ipAddress",         "currentState",    "supervisorLogFilePath",
                                               "nebulaStartMsSinceEpoch", "primaryGateway", "trustedNetworks",
                                               "nebulaVersion"};

// A server on a scratch ProgramData and pipe, run on its own thread.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_path_ = dir_.path() + "/supervisor.sock";
    startServer();
  }
  void TearDown() override { stopServer(); }

  void startServer() {
    auto listener = ipc::Listen(pipe_path_);
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    ServerSettings settings = isolatedSettings();
    settings.make_storage = [this] { return std::make_unique<FakeStorage>(storage_); };
    // Every start of Nebula and every kill of stray ones passes here.
    settings.nebula.kill_nebula_processes = [this] {
      ++nebula_touches_;
      return common::ok();
    };
    server_ = CoreServer::NewCoreServer(std::move(*listener), dir_.path() + "/config.yaml", "/var/log/test.log",
                                        std::move(settings));
    run_ = std::thread([this] { run_result_ = server_->Run(); });
  }
  void stopServer() {
    if (!server_) return;
    server_->Stop();
    run_.join();
    EXPECT_TRUE(run_result_.has_value());
    server_.reset();
  }

  // Reads one whole state report and returns its updates.
  std::vector<Update> readReport(PipeClient& client) {
    std::vector<Update> report;
    for (std::size_t i = 0; i < kReportOrder.size(); ++i) report.push_back(client.next());
    return report;
  }

  // The action is pasted in without escaping, so it must not contain quotes or backslashes.
  std::string request(std::string_view action) { return "{\"action\":\"" + std::string(action) + "\"}"; }

  LogScope logs_;
  TempDir dir_;
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
  EnvScope user_{"VANTRI_CONSOLE_USER", "Büro Admin"};
  // What the servers of the test saved, across their restarts.
  FakeStorage storage_;
  std::string pipe_path_;
  std::atomic<int> nebula_touches_ = 0;
  std::unique_ptr<CoreServer> server_;
  std::thread run_;
  common::Status run_result_ = common::fail("not run");
};

TEST_F(ServerFixture, StateReportReachesEveryConnectionInOrderWithExactKeys) {
  PipeClient listening(pipe_path_);
  // Once its own report came back, this client is known to be accepted.
  listening.send(request("vpn.requestCurrentState"));
  readReport(listening);
  PipeClient asking(pipe_path_);
  asking.send(request("vpn.requestCurrentState"));

  // Only one client asked, yet both must receive the same complete report.
  for (PipeClient* client : {&asking, &listening}) {
    const std::vector<Update> report = readReport(*client);
    for (std::size_t i = 0; i < report.size(); ++i) {
      SCOPED_TRACE(kReportOrder[i]);
      EXPECT_EQ(report[i].update_type, kReportOrder[i]);
      EXPECT_EQ(report[i].raw["source"], "supervisor");
      EXPECT_TRUE(report[i].raw.contains("iso8601Time"));
    }
    EXPECT_FALSE(report[0].data.has_value()) << "no address: the data key is left out";
    // From here on these are the values of a server that has done nothing yet: no tunnel, no
    // Nebula start, no known gateway and an empty trusted list.
    EXPECT_EQ(report[1].data, "not connected");
    EXPECT_EQ(report[2].data, "/var/log/test.log");
    EXPECT_EQ(report[3].data, "0");
    EXPECT_EQ(report[4].data, R"({"ssid":"","mac":"","label":""})");
    EXPECT_EQ(report[5].data, "[]");
    EXPECT_EQ(report[6].data, server_->nebulaVersion());
  }
}

TEST_F(ServerFixture, UpdateIsOneCompactMessageWithKeysInWireOrder) {
  PipeClient client(pipe_path_);
  client.send(request("vpn.requestCurrentState"));
  std::string message;
  ASSERT_TRUE(client.conn().readMessage(message).has_value());
  // The two fixed ends leave just the timestamp open between them. Since the message stops right
  // after updateType, no data key follows it.
  EXPECT_TRUE(message.starts_with(R"({"source":"supervisor","iso8601Time":")")) << message;
  EXPECT_TRUE(message.ends_with(R"(","updateType":"ipAddress"})")) << message;
  EXPECT_EQ(message.find(' '), std::string::npos);
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST_F(ServerFixture, UnknownActionBecomesTheStateText) {
  PipeClient client(pipe_path_);
  client.send(request("vpn.frobnicate"));
  // The request decodes well and falls through to the end of handleRequest; failRequest then makes
  // the error text the state. The connection stays open.
  EXPECT_EQ(client.nextState(), "unknown request action received: vpn.frobnicate");
  EXPECT_TRUE(logs_.capture().contains(
      "supervisor: command vpn.frobnicate failed with error: unknown request action received: vpn.frobnicate"));
}

TEST_F(ServerFixture, RequestsAreDecodedAcrossMessageBoundaries) {
  PipeClient client(pipe_path_);
  // Two requests in one message, then one request split over two messages.
  client.send(request("vpn.requestCurrentState") + " \n" + request("vpn.nope"));
  // The cut falls inside the action's string. The unknown key and the null exit node must not make
  // the request invalid.
  client.send(R"({"action":"vpn.requ)");
  client.send(R"(estCurrentState","unknownKey":[1,2],"exitNode":null})");
  EXPECT_EQ(client.nextState(), "not connected");
  // The same text comes twice: first from the report about the failed request, then from the last
  // state query, because a failure's text stays the state until something else replaces it.
  EXPECT_EQ(client.nextState(), "unknown request action received: vpn.nope");
  EXPECT_EQ(client.nextState(), "unknown request action received: vpn.nope");
}

TEST_F(ServerFixture, BadInputClosesOnlyThatConnection) {
  struct Row {
    const char* name;
    std::string message;
  };
  const Row rows[] = {
      {"not json", "hello"},
      {"wrong type", R"({"action":42})"},
      {"wrong list type", R"({"action":"vpn.connect","splitTunnelCidrs":"10.0.0.0/8"})"},
      {"zero-length message", ""},
  };
  PipeClient bystander(pipe_path_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PipeClient bad(pipe_path_);
    bad.send(row.message);
    EXPECT_TRUE(bad.closedByPeer());
    bystander.send(request("vpn.requestCurrentState"));
    EXPECT_EQ(bystander.nextState(), "not connected");
    bystander.nextOfType("nebulaVersion");
  }
  EXPECT_TRUE(logs_.capture().contains("supervisor: command pipe read error: "));
  EXPECT_TRUE(logs_.capture().contains("supervisor: command pipe client disconnected"));
  // Nothing was saved for the malformed connect.
  auto saved = retrieveLatestRequest(storage_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->action, "vpn.disconnect");
}

TEST_F(ServerFixture, ClientThatConnectsAndVanishesLeavesOnlyTwoLines) {
  {
    PipeClient vanishing(pipe_path_);
    ASSERT_TRUE(vanishing.connected());
  }
  // The server notices the closed client on another thread, so the test waits for the last
  // expected line before it copies the log.
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: command pipe client disconnected", 10s));
  const std::vector<std::string> lines = logs_.capture().lines();
  const auto at = std::find(lines.begin(), lines.end(), "INFO supervisor: Accepted supervisor pipe connection.");
  ASSERT_NE(at, lines.end());
  // Compares everything from the accept to the end of the log, so an extra warning or error line
  // would fail the test too.
  EXPECT_EQ(std::vector<std::string>(at, lines.end()),
            (std::vector<std::string>{"INFO supervisor: Accepted supervisor pipe connection.",
                                      "INFO supervisor: command pipe client disconnected"}));
}

TEST_F(ServerFixture, ConnectWithoutNetworkManagerTearsDownAndReportsTheRouteFailure) {
  PipeClient client(pipe_path_);
  client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n",)"
              R"("dnsServers":[{"nebula_ip":"10.42.0.1"}],"exitNode":{"public_ip":"203.0.113.20"}})");
  EXPECT_EQ(client.nextState(), "connecting");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(client.nextState(),
            "supervisor: failed to install routes: supervisor: network manager unavailable; cannot install routes");

  auto saved = retrieveLatestRequest(storage_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->action, "vpn.connect");
  EXPECT_EQ(saved->exit_node.public_ip, "203.0.113.20");
  auto config = file_storage::GetConfigFileLocation();
  ASSERT_TRUE(config.has_value());
  std::ifstream written(*config);
  std::string firstLine;
  std::getline(written, firstLine);
  EXPECT_EQ(firstLine, "static_host_map:");
  EXPECT_TRUE(logs_.capture().contains("supervisor: Preparing to install routes for static hosts: [203.0.113.10 203.0.113.20]"));
}

TEST_F(ServerFixture, ConnectWithBadStaticHostFailsBeforeAnyRoute) {
  PipeClient client(pipe_path_);
  client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10']\n"})");
  EXPECT_EQ(client.nextState(), "connecting");
  // The error follows "connecting" directly, with no "disconnecting" between them: the address
  // without a port is found before there is anything to undo.
  EXPECT_EQ(client.nextState(),
            "failed to parse static hosts: failed to split host 203.0.113.10 into IP and port: address 203.0.113.10: "
            "missing port in address");
}

TEST_F(ServerFixture, RefusedConfigurationChangesNothingAndIsNotSaved) {
  struct Row {
    const char* name;
    nlohmann::json request;
    std::string state;
  };
  const std::string hosts = "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n";
  const Row rows[] = {
      {"sshd console", {{"action", "vpn.connect"}, {"config", hosts + "sshd:\n  enabled: true\n"}},
       "supervisor: configuration refused: key \"sshd\" is not allowed"},
      {"key read from a file", {{"action", "vpn.connect"}, {"config", "pki:\n  key: /etc/shadow\n" + hosts}},
       "supervisor: configuration refused: pki.key must be inline PEM text, not a path"},
      {"every route to a node of the sender's",
       {{"action", "vpn.connect"},
        {"config", hosts + "tun:\n  unsafe_routes:\n    - {route: 0.0.0.0/1, via: 10.42.0.99}\n"},
        {"exitNode", {{"public_ip", "203.0.113.20"}, {"nebula_ip", "10.42.0.20"}}}},
       "supervisor: configuration refused: tun.unsafe_routes may only route 0.0.0.0/1 and 128.0.0.0/1 via the exit "
       "node 10.42.0.20"},
  };
  PipeClient client(pipe_path_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client.send(row.request.dump());
    // The refusal is the first state: not even "connecting" came before it.
    EXPECT_EQ(client.nextState(), row.state);
    EXPECT_TRUE(logs_.capture().contains("ERROR " + row.state));
  }
  EXPECT_EQ(nebula_touches_, 0);
  auto config = file_storage::GetConfigFileLocation();
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(std::filesystem::exists(*config));
  auto settingsFile = file_storage::GetUserSettingsFileLocation();
  ASSERT_TRUE(settingsFile.has_value());
  EXPECT_FALSE(storage_.stored(*settingsFile).has_value()) << "a refused request is not kept for a later reconcile";
  EXPECT_FALSE(logs_.capture().contains("Preparing to install routes"));
}

TEST_F(ServerFixture, EmptyConfigurationReusesOnlyTheSameUsersOwn) {
  const std::string empty = R"({"action":"vpn.connect","exitNode":{"public_ip":"203.0.113.20"}})";
  const std::string refused =
      "supervisor: configuration refused: config is empty and no configuration of this user is on hand";
  // Without a network the connect fails at the routes, after the configuration was taken.
  const std::string pastTheConfig =
      "supervisor: failed to install routes: supervisor: network manager unavailable; cannot install routes";
  // Skips the states that a connect passes through and returns the first other text, which is the
  // error it ended with.
  const auto lastState = [](PipeClient& client) {
    std::string state = client.nextState();
    while (state == "connecting" || state == "disconnecting" || state == "not connected") state = client.nextState();
    return state;
  };
  PipeClient client(pipe_path_);
  client.send(empty);
  EXPECT_EQ(lastState(client), refused) << "nothing of this run on disk yet";

  client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n"})");
  EXPECT_EQ(lastState(client), pastTheConfig);
  {
    // The server runs in this same process, so the changed variable reaches it. When the scope
    // ends, the first user is back.
    EnvScope otherUser("VANTRI_CONSOLE_USER", "Gast");
    client.send(empty);
    // Waiting for the answer inside the scope makes sure the request was handled while the other
    // user was set.
    EXPECT_EQ(lastState(client), refused) << "another user's configuration holds another user's key";
  }
  client.send(empty);
  EXPECT_EQ(lastState(client), pastTheConfig) << "the same user may reuse their own";
  EXPECT_TRUE(logs_.capture().contains("Preparing to install routes for static hosts: [203.0.113.20]"));
}

TEST_F(ServerFixture, DisconnectIsSavedAndReportsBothStates) {
  PipeClient client(pipe_path_);
  client.send(request("vpn.disconnect"));
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  auto saved = retrieveLatestRequest(storage_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->action, "vpn.disconnect");
  const std::string expected = dir_.path() + "/Korvane/Vantri/config/user_settings_Büro_Admin.yaml";
  EXPECT_TRUE(storage_.stored(expected).has_value());
}

TEST_F(ServerFixture, ConnectWithoutConsoleUserIsRefusedByClosingTheConnection) {
  EnvScope noUser("VANTRI_CONSOLE_USER", "");
  PipeClient client(pipe_path_);
  client.send(request("vpn.connect"));
  // Without a user there is no file to save the request in, so the handler returns before the
  // connect is tried and the connection closes. No state text reports the failure; it is only in
  // the log.
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_TRUE(logs_.capture().contains(
      "supervisor: Locating user settings file write location: could not determine interactive user for "
      "user_settings filename: no active console session"));
}

TEST_F(ServerFixture, TrustedNetworksAreStoredBroadcastAndLoadedAtNextStart) {
  PipeClient client(pipe_path_);
  client.send(R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Home","gatewayMacs":["AA:BB:CC:00:11:22"]},{"name":"Cafe"}]})");
  Update update = client.next();
  EXPECT_EQ(update.update_type, "trustedNetworks");
  // The entry without gatewayMacs comes back without that key, not with an empty list.
  EXPECT_EQ(update.data, R"([{"name":"Home","gatewayMacs":["AA:BB:CC:00:11:22"]},{"name":"Cafe"}])");
  // The reconcile that follows has no primary interface to work with.
  EXPECT_EQ(client.nextState(), "no network available");

  // The scratch directory outlives the server, so the second one finds the stored list when its
  // constructor loads it.
  stopServer();
  startServer();
  PipeClient again(pipe_path_);
  again.send(request("vpn.requestCurrentState"));
  EXPECT_EQ(again.nextOfType("trustedNetworks").data,
            R"([{"name":"Home","gatewayMacs":["AA:BB:CC:00:11:22"]},{"name":"Cafe"}])");
}

TEST_F(ServerFixture, TrustedListTooLargeToReportIsRefusedAndNotStored) {
  PipeClient client(pipe_path_);
  client.send(R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"Home"}]})");
  EXPECT_EQ(client.nextOfType("trustedNetworks").data, R"([{"name":"Home"}])");
  EXPECT_EQ(client.nextState(), "no network available");

  std::string many;
  // The entries add up to about 119,000 bytes. That is well below the request limit of 1048576, so
  // the request is decoded and the refusal concerns the size of the report.
  for (int i = 0; i < 2000; ++i) {
    many += (i == 0 ? "" : ",") + std::string(R"({"name":"Network )") + std::to_string(i) +
            R"(","gatewayMacs":["aa:bb:cc:dd:ee:ff"]})";
  }
  client.send(R"({"action":"trustedNetworks.set","trustedNetworks":[)" + many + "]}");
  const std::string refused = client.nextState();
  EXPECT_TRUE(refused.starts_with("supervisor: trusted networks refused: the trusted networks' report takes "))
      << refused;

  // The stored list is the earlier one, and reports still reach the client.
  client.send(request("vpn.requestCurrentState"));
  EXPECT_EQ(client.nextOfType("trustedNetworks").data, R"([{"name":"Home"}])");
  // A restart reads the list from disk, which shows that the refused one replaced neither the copy
  // in memory nor the stored one.
  stopServer();
  startServer();
  PipeClient again(pipe_path_);
  again.send(request("vpn.requestCurrentState"));
  EXPECT_EQ(again.nextOfType("trustedNetworks").data, R"([{"name":"Home"}])");
}

TEST_F(ServerFixture, ClientThatNeverReadsIsDroppedAndOthersGoOn) {
  PipeClient stalled(pipe_path_);
  PipeClient reader(pipe_path_);
  // Enough reports to fill the stalled client's socket buffer.
  for (int i = 0; i < 400; ++i) {
    reader.send(request("vpn.requestCurrentState"));
    // Each request sends seven updates to both clients. The reader takes its share at once, so
    // only the stalled client's buffer fills up.
    for (int j = 0; j < 7; ++j) reader.next();
    if (logs_.capture().contains("status_updater: dropped slow/closed writer: ")) break;
  }
  EXPECT_TRUE(logs_.capture().contains("status_updater: dropped slow/closed writer: "));
  // Every earlier report was read in full, so the state read next belongs to this request.
  reader.send(request("vpn.requestCurrentState"));
  EXPECT_EQ(reader.nextState(), "not connected");
}

TEST_F(ServerFixture, LargeConfigSpanningManyMessagesIsHandledWhole) {
  PipeClient client(pipe_path_);
  // A single YAML comment line of 921603 bytes: large, but still below the limit of 1048576 bytes
  // for one request.
  std::string config = "# " + std::string(900 * 1024, 'x') + "\n";
  nlohmann::json req = {{"action", "vpn.connect"}, {"config", config}};
  const std::string bytes = req.dump();
  // At 60000 bytes a piece the request takes 16 messages, none of which is valid JSON by itself.
  for (std::size_t at = 0; at < bytes.size(); at += 60000) client.send(std::string_view(bytes).substr(at, 60000));
  EXPECT_EQ(client.nextState(), "connecting");
  // The configuration is written before the route step fails.
  EXPECT_EQ(client.nextState(), "disconnecting");
  auto path = file_storage::GetConfigFileLocation();
  ASSERT_TRUE(path.has_value());
  // The exact size shows that no piece was lost or taken twice and that the final line break
  // survived.
  EXPECT_EQ(std::filesystem::file_size(*path), config.size());
}

TEST_F(ServerFixture, EndlessRequestStreamIsCutOffAndOtherClientsAreStillServed) {
  constexpr std::size_t kStreamed = std::size_t{64} << 20;
  constexpr std::size_t kChunk = 60000;
  struct Row {
    const char* name;
    std::string opening;  // sent first; then `filler` without end
    char filler;
  };
  const Row rows[] = {
      {"a connect whose configuration never ends", R"({"action":"vpn.connect","config":"# )", 'x'},
      {"a bare string", "\"", 'y'},
      {"a number", "1", '7'},
      {"arrays nested without end", "[", '['},
  };
  PipeClient bystander(pipe_path_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t lines_before = logs_.capture().lines().size();
    PipeClient streaming(pipe_path_);
    ASSERT_TRUE(streaming.connected());
    std::string chunk(kChunk, row.filler);
    chunk.replace(0, row.opening.size(), row.opening);
    std::size_t sent = 0;
    common::Status written = common::ok();
    while (sent < kStreamed) {
      written = streaming.conn().writeMessage(chunk, 5s);
      if (!written) break;
      sent += chunk.size();
      chunk.assign(kChunk, row.filler);
    }
    ASSERT_FALSE(written) << "all " << sent << " bytes were taken";
    EXPECT_EQ(written.error().kind(), common::ErrorKind::kClosed) << written.error().message();
    // What the service holds is bounded by the request limit, so it stops
    // reading soon after it; the socket buffers add little to that.
    EXPECT_LT(sent, kStreamed / 8) << "the stream was read far beyond the limit";
    EXPECT_TRUE(streaming.closedByPeer());
    const std::vector<std::string> lines = logs_.capture().lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                         "INFO supervisor: command pipe read error: request: a value longer than 1048576 bytes"),
              1);

    bystander.send(request("vpn.requestCurrentState"));
    EXPECT_EQ(bystander.nextState(), "not connected");
    bystander.nextOfType("nebulaVersion");
  }
  // Nothing of the cut-off connect was stored.
  auto saved = retrieveLatestRequest(storage_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->action, "vpn.disconnect");
}

TEST_F(ServerFixture, StopTearsDownOnceAndLetsClientsGo) {
  PipeClient client(pipe_path_);
  // Once a report came back the server has accepted this client.
  client.send(request("vpn.requestCurrentState"));
  client.nextOfType("nebulaVersion");
  server_->Stop();
  // Stop returns after the teardown has sent both reports, and Run closes the clients only after
  // that, so the client can still read them.
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  // Reads the second report to its end, so anything further would be an unexpected third one.
  client.nextOfType("nebulaVersion");
  server_->Stop();  // a second stop does nothing
  run_.join();
  EXPECT_TRUE(run_result_.has_value());
  EXPECT_TRUE(client.closedByPeer()) << "no third report, and the connection is let go";
  // Leaves server_ null, so TearDown does not stop and join a second time.
  server_.reset();
}

// A listener whose every accept fails with an error that is not a shortage,
// until it is closed; it notes when each accept was asked for.
class FailingListener : public ipc::Listener {
 public:
  common::Result<std::shared_ptr<ipc::Conn>> accept() override {
    std::scoped_lock lock(mutex_);
    if (closed_) return std::unexpected(common::Error("listener closed", common::ErrorKind::kClosed));
    calls_.push_back(std::chrono::steady_clock::now());
    called_.notify_all();
    // The kind matters: an error marked as closed would end the accept loop at once instead of
    // making it retry.
    return std::unexpected(common::Error("accept: Protocol error", common::ErrorKind::kOther));
  }
  void close() override {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  std::string address() const override { return "failing"; }

  // The times of the first `count` accepts, once that many were asked for.
  std::vector<std::chrono::steady_clock::time_point> waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 20 seconds and then returns fewer times than asked for, so the caller must
    // check the size.
    called_.wait_for(lock, 20s, [&] { return calls_.size() >= count; });
    return {calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(std::min(count, calls_.size()))};
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<std::chrono::steady_clock::time_point> calls_;
  bool closed_ = false;
};

TEST(AcceptLoopTest, RepeatedFailureWaitsLongerEachTimeLogsOnceAndEndsAtStop) {
  LogScope logs;
  TempDir dir;
  EnvScope programdata("PROGRAMDATA", dir.path());
  auto owned = std::make_unique<FailingListener>();
  // The server owns the listener from the next line on; the reference stays usable because the
  // server lives until the end of the test.
  FailingListener& listener = *owned;
  auto server = CoreServer::NewCoreServer(std::move(owned), "", "", isolatedSettings());
  std::jthread run([&] { (void)server->Run(); });

  const auto calls = listener.waitForCalls(5);
  ASSERT_EQ(calls.size(), 5u);
  // Lower bounds only: a wait can be longer on a busy machine, never shorter.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    // Five accepts give four gaps, which must be at least 10, 20, 40 and 80 ms: the doubling in
    // acceptLoop, still below its upper bound.
    EXPECT_GE(calls[i] - calls[i - 1], 10ms * (1 << (i - 1))) << "wait before accept " << i + 1;
  }
  // The loop is probably waiting between two tries now. The stop signal ends that wait, so the
  // join does not depend on the length of the pause.
  server->Stop();
  run.join();
  const auto lines = logs.capture().lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO supervisor: accept error on supervisor pipe: accept: Protocol error"), 1);
  EXPECT_TRUE(logs.capture().contains("INFO supervisor: supervisor pipe accept loop exiting"));
}

TEST(SessionQueueTest, SeventeenthEventIsDroppedAndTheRestHandledInOrder) {
  LogScope logs;
  TempDir dir;
  EnvScope programdata("PROGRAMDATA", dir.path());
  auto listener = ipc::Listen(dir.path() + "/s.sock");
  ASSERT_TRUE(listener.has_value());
  auto server = CoreServer::NewCoreServer(std::move(*listener), "", "", isolatedSettings());
  // The worker does not run yet, so the queue fills.
  for (int i = 0; i < 16; ++i) {
    // Even numbers queue an unlock and odd ones a lock, so a swapped pair or a gap would show in
    // the order of the log lines.
    server->enqueueSessionEvent(i % 2 ? SessionEventType::sessionLock : SessionEventType::sessionUnlock);
  }
  // The queue holds 16 events, so this one finds no room. Its kind differs from the others, and it
  // would leave a line of its own if it were handled after all.
  server->enqueueSessionEvent(SessionEventType::kUnknown);
  // The warning is written before enqueueSessionEvent returns, so no waiting is needed.
  EXPECT_TRUE(logs.capture().contains("WARN supervisor: session event queue full; dropping event -1"));

  std::jthread run([&] { (void)server->Run(); });
  const auto handledLines = [&] {
    std::vector<std::string> handled;
    for (const auto& line : logs.capture().lines()) {
      if (line == "INFO session: machine locked" || line == "INFO session: machine unlocked") handled.push_back(line);
    }
    return handled;
  };
  EXPECT_TRUE(logs.capture().waitUntil([&] { return handledLines().size() == 16; }, 10s));
  // With the queue empty again the same kind of event is accepted, and it reaches the line for
  // unknown events at the end of processSessionChange.
  server->enqueueSessionEvent(SessionEventType::kUnknown);
  EXPECT_TRUE(logs.capture().waitFor("INFO session: unknown session event -1", 10s));
  server->Stop();
  run.join();

  const std::vector<std::string> handled = handledLines();
  ASSERT_EQ(handled.size(), 16u);
  for (std::size_t i = 0; i < handled.size(); ++i) {
    EXPECT_EQ(handled[i], i % 2 ? "INFO session: machine locked" : "INFO session: machine unlocked") << i;
  }
  const auto lines = logs.capture().lines();
  // The second unknown event must not have added a warning, so the count is still the one from the
  // full queue.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN supervisor: session event queue full; dropping event -1"), 1);
  // After stop the event is dropped silently: neither handled nor warned about.
  server->enqueueSessionEvent(SessionEventType::sessionLock);
  const auto after = logs.capture().lines();
  EXPECT_EQ(handledLines().size(), 16u);
  // Looks for the warning's text whatever the event number, because the event sent after the stop
  // is of another kind than the one dropped before.
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& line) { return line.find("session event queue full") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace wardend::core
