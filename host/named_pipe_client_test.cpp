/*
 * Drives a NamedPipeClient against a TestPipeServer and checks message boundaries, connection
 * state, the reader's lifetime and the choice of pipe path. The fixture starts the server and
 * builds a client that is not yet connected, so the tests that exchange messages call connectBoth
 * first. What the client's reader thread delivers lands in an Inbox, where the test thread waits
 * for it under a lock. Waits on the reader end after about five seconds, so a lost message fails a
 * comparison and does not hang the run.
 */
#include "host/named_pipe_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/test_pipe_server.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Collects what the reader thread delivers.
class Inbox {
 public:
  // The callback points back at this Inbox, so no message may be delivered once the Inbox is gone.
  NamedPipeClient::MessageCallback callback() {
    return [this](std::string m) {
      std::scoped_lock lock(mu_);
      messages_.push_back(std::move(m));
      cv_.notify_all();
    };
  }
  // Returns a copy of what has arrived when the count is reached or the time is up; it can hold
  // fewer or more than count.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

class NamedPipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    client_ = makeNamedPipeClient(server_.path());
  }
  // The client's connect completes while the connection still waits in the server's listen queue,
  // so one thread can do both steps, in this order.
  void connectBoth() {
    ASSERT_TRUE(client_->connect(5000));
    ASSERT_TRUE(server_.accept());
  }

  testing::TestPipeServer server_;
  std::unique_ptr<NamedPipeClient> client_;
};

TEST_F(NamedPipeClientTest, MessagesArriveWholeSeparateAndInOrder) {
  connectBoth();
  Inbox inbox;
  ASSERT_TRUE(client_->startListening(inbox.callback()));
  const std::string big(10000, 'b');
  ASSERT_TRUE(server_.send("{\"n\":1}"));
  ASSERT_TRUE(server_.send("{\"n\":2}"));
  ASSERT_TRUE(server_.send(""));
  ASSERT_TRUE(server_.send(big));
  // Four messages are sent but three awaited: the empty one is not delivered. It goes out before
  // the big one, so if it were delivered it would take third place and the comparison would fail.
  auto got = inbox.waitFor(3);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", big}));
}

TEST_F(NamedPipeClientTest, WritesAreOneMessageEach) {
  connectBoth();
  ASSERT_TRUE(client_->write("first").has_value());
  ASSERT_TRUE(client_->write("second").has_value());
  EXPECT_EQ(server_.receive(), "first");
  EXPECT_EQ(server_.receive(), "second");
}

TEST_F(NamedPipeClientTest, MissingServiceFailsAtOnceAndWritesSayNotConnected) {
  server_.stop();
  EXPECT_FALSE(client_->connect(5000));
  EXPECT_FALSE(client_->isConnected());
  auto written = client_->write("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "Pipe not connected");
  Inbox inbox;
  EXPECT_FALSE(client_->startListening(inbox.callback()));
}

TEST_F(NamedPipeClientTest, ServiceClosingItsEndMarksThePipeClosed) {
  connectBoth();
  Inbox inbox;
  ASSERT_TRUE(client_->startListening(inbox.callback()));
  ASSERT_TRUE(server_.send("last"));
  server_.closeConnection();
  EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"last"});
  // The reader thread notices the close in its own time, so this polls up to 500 times 10 ms,
  // about 5 s.
  for (int i = 0; i < 500 && client_->isConnected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client_->isConnected());
  EXPECT_EQ(client_->write("x").error().message(), "Pipe not connected");
  // A new connection works again.
  connectBoth();
  EXPECT_TRUE(client_->isConnected());
}

TEST_F(NamedPipeClientTest, SecondStartIsRefusedAndStopAllowsARestart) {
  connectBoth();
  Inbox first;
  Inbox second;
  ASSERT_TRUE(client_->startListening(first.callback()));
  EXPECT_FALSE(client_->startListening(second.callback()));
  client_->stopListening();
  // Stopping the reader leaves the connection open, which is why the restart below needs no new
  // connect.
  EXPECT_TRUE(client_->isConnected());
  ASSERT_TRUE(client_->startListening(second.callback()));
  ASSERT_TRUE(server_.send("after restart"));
  EXPECT_EQ(second.waitFor(1), std::vector<std::string>{"after restart"});
}

TEST_F(NamedPipeClientTest, AListenersReaderComesBackOnEachConnectAndItsEndIsTold) {
  connectBoth();
  Inbox inbox;
  // Atomic because the end callback runs outside the test thread.
  std::atomic<int> ends{0};
  ASSERT_TRUE(client_->startListening(inbox.callback(), [&] { ++ends; }));
  server_.closeConnection();
  for (int i = 0; i < 500 && ends == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(client_->isConnected());

  // There is no second startListening here: the client keeps the callbacks and starts a reader
  // with the new connection.
  connectBoth();
  ASSERT_TRUE(server_.send("on the new connection"));
  EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"on the new connection"});

  // Stops are not ends; after stopListening a connect starts no reader.
  client_->disconnect();
  connectBoth();
  client_->stopListening();
  connectBoth();
  ASSERT_TRUE(server_.send("unheard"));
  std::this_thread::sleep_for(100ms);
  // The earlier message already satisfies the wait, so this returns at once; the sleep before it
  // gave "unheard" its chance to show up as a second entry.
  EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"on the new connection"});
  EXPECT_EQ(ends, 1);
}

TEST_F(NamedPipeClientTest, DisconnectClosesTheConnection) {
  connectBoth();
  Inbox inbox;
  ASSERT_TRUE(client_->startListening(inbox.callback()));
  client_->disconnect();
  EXPECT_FALSE(client_->isConnected());
  EXPECT_EQ(server_.receive(), std::nullopt);
}

TEST(NamedPipeClientBusyTest, ConnectWaitsForRoomWhenTheServiceIsBusy) {
  testing::TestPipeServer server;
  ASSERT_TRUE(server.start(0));
  // Fill the listen queue with a connection the service has not taken yet.
  auto waiting = makeNamedPipeClient(server.path());
  ASSERT_TRUE(waiting->connect(1));
  // The untaken connection fills the queue, so a wait of 1 ms runs out. The client below has 5000
  // ms, and the accept after 200 ms makes room for it.
  EXPECT_FALSE(makeNamedPipeClient(server.path())->connect(1));
  std::thread service([&] {
    std::this_thread::sleep_for(200ms);
    server.accept();
  });
  auto client = makeNamedPipeClient(server.path());
  EXPECT_TRUE(client->connect(5000));
  service.join();
}

TEST(SupervisorPipePathTest, EnvironmentOverridesTheDefault) {
  ::unsetenv("VANTRI_SUPERVISOR_PIPE");
  // The variable is cleared first so that a value from the surrounding environment cannot decide
  // the result.
  EXPECT_EQ(supervisorPipePath(), "/run/ai.korvane.supervisor");
  ::setenv("VANTRI_SUPERVISOR_PIPE", "/tmp/other.sock", 1);
  EXPECT_EQ(supervisorPipePath(), "/tmp/other.sock");
  ::unsetenv("VANTRI_SUPERVISOR_PIPE");
}

}  // namespace
}  // namespace host
