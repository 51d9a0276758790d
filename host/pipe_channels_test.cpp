#include "host/pipe_channels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "host/test_dispatch_window.h"
#include "host/test_pipe_server.h"
#include "test_support/qt/qt_app.h"

namespace host {
namespace {

using common::module_messages::MethodError;
using common::module_messages::MethodReply;
using common::module_messages::NotImplemented;
using common::module_messages::Value;

class PipeChannelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::coreApp(); }

  void SetUp() override {
    ASSERT_TRUE(server_.start());
    dispatcher_ = std::make_shared<UiThreadDispatcher>(&window_);
    window_.dispatcher = dispatcher_.get();
    pipe_ = std::shared_ptr<NamedPipeClient>(makeNamedPipeClient(server_.path()));
    command_ = std::make_unique<CommandPipeChannel>(messenger_.hostSide(), pipe_);
    status_.setStreamHandler(std::make_shared<StatusPipeStreamHandler>(pipe_, dispatcher_));
  }

  void TearDown() override {
    // The stream handler goes first, because its destructor stops the reader that posts to the
    // dispatcher. The dispatcher is shut down last and drops whatever is still queued.
    status_.setStreamHandler(nullptr);
    command_.reset();
    pipe_->disconnect();
    dispatcher_->shutdown();
  }

  // Expects the reply before invokeMethod returns, connecting included; the lambda writes to a
  // local that does not outlive this call.
  MethodReply call(const std::string& method, const Value& arg = {}) {
    std::optional<MethodReply> got;
    requests_.invokeMethod(method, arg, [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(got.has_value());
    return got.value_or(MethodReply(NotImplemented{}));
  }

  MethodReply listen() {
    std::optional<MethodReply> got;
    // Events and errors are stored by callbacks that run on the test thread, so the two vectors
    // need no lock.
    stream_.listen(Value(),
                   {[this](const Value& v) { events_.push_back(v.as<std::string>()); },
                    [this](const MethodError& e) { errors_.push_back(e); }, {}},
                   [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(got.has_value());
    return got.value_or(MethodReply(NotImplemented{}));
  }

  // Runs the window thread's events until `count` events arrived or 5 s passed.
  void pumpUntil(std::size_t count) {
    QDeadlineTimer deadline(5000);
    // processEvents returns once nothing is pending, so this loop polls, and it checks the count
    // again after each pass.
    while (events_.size() < count && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  testing::TestPipeServer server_;
  testing::DispatchWindow window_;
  common::module_messages::Messenger messenger_;
  std::shared_ptr<UiThreadDispatcher> dispatcher_;
  std::shared_ptr<NamedPipeClient> pipe_;
  std::unique_ptr<CommandPipeChannel> command_;
  common::module_messages::EventChannel status_{messenger_.hostSide(), kStatusPipeChannel};
  common::module_messages::MethodChannel requests_{messenger_.clientSide(), kCommandPipeChannel};
  common::module_messages::EventStream stream_{messenger_.clientSide(), kStatusPipeChannel};
  std::vector<std::string> events_;
  std::vector<MethodError> errors_;
};

TEST_F(PipeChannelsTest, WithoutServiceEveryMethodButIsConnectedFailsToConnect) {
  server_.stop();
  EXPECT_EQ(call("pipe.isConnected"), MethodReply(Value(false)));
  // One expected error serves all three methods, since the connection is tried before the method
  // or its argument is examined.
  const MethodReply want = MethodError{"PipeConnectionError", "Failed to connect to supervisor pipe", std::nullopt};
  for (const char* method : {"pipe.sendCommand", "pipe.disconnect", "pipe.unknown"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method, Value("{}")), want);
  }
  EXPECT_EQ(listen(), MethodReply(MethodError{"connection_failed", "Failed to connect to status pipe", std::nullopt}));
}

TEST_F(PipeChannelsTest, SendCommandWritesOneMessageAndChecksItsArgument) {
  // The command opens the pipe itself. The server has not accepted yet, so the message waits in
  // the connection until receive reads it below.
  EXPECT_EQ(call("pipe.sendCommand", Value("{\"action\":\"vpn.status\"}")), MethodReply(Value(true)));
  ASSERT_TRUE(server_.accept());
  EXPECT_EQ(server_.receive(), "{\"action\":\"vpn.status\"}");
  EXPECT_EQ(call("pipe.isConnected"), MethodReply(Value(true)));
  // The pipe is open by now, so the call gets past the connection check and fails on its argument.
  EXPECT_EQ(call("pipe.sendCommand", Value(7)),
            MethodReply(MethodError{"InvalidArguments", "Expected a string command", std::nullopt}));
  EXPECT_EQ(call("pipe.other"), MethodReply(NotImplemented{}));
  EXPECT_EQ(call("pipe.disconnect"), MethodReply(Value(true)));
  EXPECT_EQ(call("pipe.isConnected"), MethodReply(Value(false)));
}

TEST_F(PipeChannelsTest, StatusMessagesBecomeEventsInOrder) {
  ASSERT_EQ(listen(), MethodReply(Value()));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send("{\"currentState\":\"connecting\"}"));
  ASSERT_TRUE(server_.send("{\"currentState\":\"connected\"}"));
  pumpUntil(2);
  EXPECT_EQ(events_, (std::vector<std::string>{"{\"currentState\":\"connecting\"}", "{\"currentState\":\"connected\"}"}));
}

TEST_F(PipeChannelsTest, AServiceRestartIsToldToTheListenerWhoseReaderComesBackWithTheNextConnection) {
  ASSERT_EQ(listen(), MethodReply(Value()));
  ASSERT_TRUE(server_.accept());
  server_.closeConnection();
  // Stopping and starting the server as well as closing the connection plays a full service
  // restart, so the later connect must reach the new listener.
  server_.stop();
  ASSERT_TRUE(server_.start());
  QDeadlineTimer deadline(5000);
  while (errors_.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, "pipe_closed");
  EXPECT_EQ(errors_[0].message, "Supervisor pipe closed");
  // The handler reports the loss but does not reconnect by itself; the pipe stays closed until a
  // call opens it.
  EXPECT_EQ(call("pipe.isConnected"), MethodReply(Value(false)));

  // A command reopens the pipe; the same stream hears the new service.
  EXPECT_EQ(call("pipe.sendCommand", Value("{\"action\":\"vpn.status\"}")), MethodReply(Value(true)));
  ASSERT_TRUE(server_.accept());
  EXPECT_EQ(server_.receive(), "{\"action\":\"vpn.status\"}");
  ASSERT_TRUE(server_.send("after restart"));
  pumpUntil(1);
  EXPECT_EQ(events_, std::vector<std::string>{"after restart"});

  // Closing the pipe on request is no loss to report; reopening it brings
  // the reader back again.
  EXPECT_EQ(call("pipe.disconnect"), MethodReply(Value(true)));
  EXPECT_EQ(call("pipe.sendCommand", Value("{}")), MethodReply(Value(true)));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send("again"));
  // The count covers the whole test: "after restart" is already in events_, so two means one new
  // message.
  pumpUntil(2);
  EXPECT_EQ(events_, (std::vector<std::string>{"after restart", "again"}));
  // Only the service's own close was reported; the requested disconnect added no error.
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(PipeChannelsTest, ListeningAgainReplacesTheStream) {
  ASSERT_EQ(listen(), MethodReply(Value()));
  ASSERT_TRUE(server_.accept());
  // The first stream is cancelled, which closes and reopens the pipe.
  ASSERT_EQ(listen(), MethodReply(Value()));
  // This accept needs a new connection, so it shows that the first one was really replaced.
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send("fresh"));
  pumpUntil(1);
  EXPECT_EQ(events_, std::vector<std::string>{"fresh"});
  // The close caused by the replacement is not reported to the new stream.
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PipeChannelsTest, CancelClosesThePipeAndDropsQueuedMessages) {
  ASSERT_EQ(listen(), MethodReply(Value()));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send("first"));
  pumpUntil(1);
  // Events are not pumped between this send and the cancel, so the message can at most be waiting
  // in the dispatcher when the sink is cleared.
  ASSERT_TRUE(server_.send("queued"));
  std::optional<MethodReply> cancelled;
  stream_.cancel(Value(), [&](const MethodReply& r) { cancelled = r; });
  EXPECT_EQ(cancelled, MethodReply(Value()));
  // Gives a delivery that was already posted its chance to run; it finds no sink, and events_
  // stays at one entry.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(events_, std::vector<std::string>{"first"});
  EXPECT_EQ(call("pipe.isConnected"), MethodReply(Value(false)));
  // The server sees the end of the connection, so the cancel closed the pipe itself and did not
  // just stop the reader.
  EXPECT_EQ(server_.receive(), std::nullopt);
  // Without a listener no reader runs on a pipe a command opens.
  EXPECT_EQ(call("pipe.sendCommand", Value("{}")), MethodReply(Value(true)));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(server_.send("unseen"));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(events_, std::vector<std::string>{"first"});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PipeChannelsTest, DispatcherDropsTasksAfterShutdown) {
  int ran = 0;
  dispatcher_->post([&] { ++ran; });
  dispatcher_->runPending();
  EXPECT_EQ(ran, 1);
  // This task is still pending when shutdown comes, and the next is posted after it. Neither may
  // run, whether through runPending or through the window's event, so ran stays at 1. TearDown
  // calls shutdown a second time, so it has to bear repeating.
  dispatcher_->post([&] { ++ran; });
  dispatcher_->shutdown();
  dispatcher_->post([&] { ++ran; });
  dispatcher_->runPending();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace host
