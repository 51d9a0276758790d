/*
 * Drives the connection against the host's real channel classes and a test pipe server, all in one
 * process. Commands travel from the connection through the messenger to the host's pipe client and
 * on to the server; status messages come back through the stream handler and its dispatcher. Those
 * deliveries need a running event loop, so the tests wait through test_support::wait or pumpUntil
 * instead of blocking. The cases cover sending, decoding, failure without a service, and the
 * reporting of pipe loss.
 */
#include "client/services/vpn/windows_named_pipe_connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/services/vpn/vpn_test_support.h"
#include "host/pipe_channels.h"
#include "host/test_dispatch_window.h"
#include "host/test_pipe_server.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::Collector;

// The real host channels and pipe client, in-process, against a test server
// standing in for the supervisor service.
class PipeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    ASSERT_TRUE(server_.start());
    dispatcher_ = std::make_shared<host::UiThreadDispatcher>(&window_);
    window_.dispatcher = dispatcher_.get();
    pipe_ = std::shared_ptr<host::NamedPipeClient>(host::makeNamedPipeClient(server_.path()));
    command_ = std::make_unique<host::CommandPipeChannel>(messenger_.hostSide(), pipe_);
    status_.setStreamHandler(std::make_shared<host::StatusPipeStreamHandler>(pipe_, dispatcher_));
  }

  // The connection goes first, while the host's stream handler is still in place, because its
  // destructor may send a cancel request. The dispatcher handed to that handler is shut down last.
  void TearDown() override {
    connection_.reset();
    status_.setStreamHandler(nullptr);
    command_.reset();
    pipe_->disconnect();
    dispatcher_->shutdown();
  }

  // Closes the host's pipe handle, as the host does when asked to.
  void closeHostPipe() {
    // Asked through the messenger, so it is the host that lets go of the pipe while the server
    // keeps running.
    test_support::wait(callPlatformMethod(messenger_.clientSide(), kCommandPipeChannel, "pipe.disconnect"));
  }

  testing::LogCapture log_;
  host::testing::TestPipeServer server_;
  host::testing::DispatchWindow window_;
  common::module_messages::Messenger messenger_;
  std::shared_ptr<host::UiThreadDispatcher> dispatcher_;
  std::shared_ptr<host::NamedPipeClient> pipe_;
  std::unique_ptr<host::CommandPipeChannel> command_;
  // messenger_ is declared above this and connection_ because both initialisers take one of its
  // sides; members are built in declaration order.
  common::module_messages::EventChannel status_{messenger_.hostSide(), host::kStatusPipeChannel};
  // 50 ms instead of the default 2 s makes the periodic check quick enough for a test to see.
  std::unique_ptr<WindowsNamedPipeConnection> connection_ =
      std::make_unique<WindowsNamedPipeConnection>(messenger_.clientSide(), 50ms);
};

TEST_F(PipeConnectionTest, CommandsAreOneJsonMessageWithKeysInInsertionOrder) {
  // No init is needed: sending a command makes the host open the pipe, which the server accepts
  // afterwards.
  test_support::wait(
      connection_->sendCommand({{"action", "vpn.connect"}, {"config", "a: 1\n"}, {"exitNode", nullptr}}));
  ASSERT_TRUE(server_.accept());
  EXPECT_EQ(server_.receive(), R"({"action":"vpn.connect","config":"a: 1\n","exitNode":null})");
  EXPECT_TRUE(test_support::wait(connection_->isConnected()));
  test_support::wait(connection_->sendAction("vpn.requestCurrentState"));
  EXPECT_EQ(server_.receive(), R"({"action":"vpn.requestCurrentState"})");
}

TEST_F(PipeConnectionTest, WithoutServiceCommandsFailWithThePipeErrorAndAreLogged) {
  server_.stop();
  EXPECT_FALSE(test_support::wait(connection_->isConnected()));
  try {
    test_support::wait(connection_->sendAction("vpn.requestCurrentState"));
    FAIL() << "sendAction succeeded without a service";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "PipeConnectionError");
    EXPECT_EQ(e.message(), "Failed to connect to supervisor pipe");
  }
  EXPECT_TRUE(
      log_.contains("Error in JSON command: PlatformException(PipeConnectionError, "
                    "Failed to connect to supervisor pipe)"));
}

TEST_F(PipeConnectionTest, StatusMessagesArriveRawAndDecoded) {
  // The collectors are locals and so unsubscribe before TearDown destroys the connection they
  // listen to.
  Collector<std::string> raw(connection_->messageStream());
  Collector<nlohmann::json> decoded(connection_->jsonMessageStream());
  test_support::wait(connection_->init());
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send(R"({"updateType":"currentState","data":"connecting"})"));
  ASSERT_TRUE(server_.send("not json"));
  ASSERT_TRUE(server_.send("[1]"));
  ASSERT_TRUE(server_.send(R"({"updateType":"currentState","data":"connected"})"));
  // All four texts arrive raw, but "not json" does not parse and "[1]" is no object, which leaves
  // two decoded values and two errors.
  ASSERT_TRUE(test_support::pumpUntil([&] { return raw.values.size() == 4 && decoded.values.size() == 2; }));
  EXPECT_EQ(raw.values[1], "not json");
  EXPECT_EQ(decoded.values[0]["data"], "connecting");
  EXPECT_EQ(decoded.values[1]["data"], "connected");
  EXPECT_EQ(decoded.errors, 2);
  EXPECT_EQ(log_.count("Error parsing JSON message: "), 2u);
}

TEST_F(PipeConnectionTest, PipeLossStopsListeningAndIsReportedOnce) {
  Collector<std::string> raw(connection_->messageStream());
  test_support::wait(connection_->init());
  ASSERT_TRUE(server_.accept());
  EXPECT_TRUE(connection_->listening());
  server_.closeConnection();
  ASSERT_TRUE(test_support::pumpUntil([&] { return !raw.values.empty(); }));
  // The host's event and the timer's check may both notice this closing; exactly one message must
  // come of it.
  EXPECT_EQ(raw.values, std::vector<std::string>{R"({"updateType":"__PIPE_DISCONNECTED__"})"});
  EXPECT_FALSE(connection_->listening());
  // The watch has ended: a later pipe and its closing go unreported.
  test_support::wait(connection_->sendAction("vpn.requestCurrentState"));
  ASSERT_TRUE(server_.accept());
  closeHostPipe();
  // A condition that never holds makes pumpUntil use up its time, giving an unwanted second report
  // the chance to arrive.
  test_support::pumpUntil([] { return false; }, 300);
  EXPECT_EQ(raw.values.size(), 1u);
}

TEST_F(PipeConnectionTest, AServiceRestartIsReportedThoughACommandReopensThePipeAndListeningAgainHearsIt) {
  // A check that never comes: only the host can tell of the loss.
  connection_ = std::make_unique<WindowsNamedPipeConnection>(messenger_.clientSide(), std::chrono::hours(1));
  // Subscribed after the swap, since a collector made before it would hang on the broadcast of the
  // destroyed connection.
  Collector<std::string> raw(connection_->messageStream());
  test_support::wait(connection_->init());
  ASSERT_TRUE(server_.accept());

  server_.closeConnection();
  server_.stop();
  ASSERT_TRUE(server_.start());
  // The host's reader sees the pipe closed; before the client hears of it, a
  // command opens a new pipe, so "pipe.isConnected" answers true again.
  for (int i = 0; i < 500 && pipe_->isConnected(); ++i) std::this_thread::sleep_for(10ms);
  // Sleeping instead of pumping keeps the host's notice undelivered; the loop gives up after 500 x
  // 10 ms, about 5 s, and this line catches that.
  ASSERT_FALSE(pipe_->isConnected());
  test_support::wait(connection_->sendAction("vpn.requestCurrentState"));
  ASSERT_TRUE(server_.accept());
  EXPECT_EQ(server_.receive(), R"({"action":"vpn.requestCurrentState"})");
  ASSERT_TRUE(test_support::pumpUntil([&] { return !raw.values.empty(); }));
  EXPECT_EQ(raw.values, std::vector<std::string>{R"({"updateType":"__PIPE_DISCONNECTED__"})"});
  EXPECT_FALSE(connection_->listening());
  EXPECT_TRUE(log_.contains("Error in status stream: PlatformException(pipe_closed, Supervisor pipe closed)"));

  // The start-up sequence listens again: the reader is back for the new service.
  test_support::wait(connection_->init());
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send(R"({"updateType":"currentState","data":"connected"})"));
  ASSERT_TRUE(test_support::pumpUntil([&] { return raw.values.size() == 2; }));
  EXPECT_EQ(raw.values[1], R"({"updateType":"currentState","data":"connected"})");
  // And a second restart is reported again, once.
  server_.closeConnection();
  // The third value follows the first loss and the "connected" message; listening again had armed
  // the report anew.
  ASSERT_TRUE(test_support::pumpUntil([&] { return raw.values.size() == 3; }));
  EXPECT_EQ(raw.values[2], R"({"updateType":"__PIPE_DISCONNECTED__"})");
  test_support::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(raw.values.size(), 3u);
}

TEST_F(PipeConnectionTest, ListeningWithoutServiceWatchesNothing) {
  Collector<std::string> raw(connection_->messageStream());
  server_.stop();
  // init succeeds even so: a stream that fails to start is only logged, and the closed pipe keeps
  // the timer off.
  test_support::wait(connection_->init());
  testing::pumpEvents();
  EXPECT_TRUE(
      log_.contains("ERROR: Uncaught error: PlatformException(connection_failed, Failed to connect to status "
                    "pipe) while activating platform stream on channel ai.korvane.halcyra-access/StatusPipe"));
  // The service comes, a command opens the pipe, the pipe closes: a watch
  // would report that loss, but none was started.
  ASSERT_TRUE(server_.start());
  test_support::wait(connection_->sendAction("vpn.requestCurrentState"));
  ASSERT_TRUE(server_.accept());
  closeHostPipe();
  test_support::pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(raw.values.empty());
}

TEST_F(PipeConnectionTest, WithoutHostChannelsTheLinkReportsNotConnected) {
  // Nothing is registered on this messenger, so both calls meet a missing channel: isConnected
  // turns that into false, sendAction passes it on.
  common::module_messages::Messenger bare;
  WindowsNamedPipeConnection connection(bare.clientSide(), 50ms);
  EXPECT_FALSE(test_support::wait(connection.isConnected()));
  EXPECT_THROW(test_support::wait(connection.sendAction("vpn.disconnect")), MissingPluginException);
}

}  // namespace
}  // namespace app
