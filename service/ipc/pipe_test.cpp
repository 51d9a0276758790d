/*
 * Runs the pipe over real AF_UNIX sockets in a scratch directory: message framing, deadlines,
 * waking blocked calls with close(), socket file handling, peer rejection, connection limits and
 * recovery from failed accepts. Most socket tests dial first and accept afterwards on the same
 * thread, which works because a connect completes as soon as the peer is queued in the listener's
 * backlog. Tests of blocking calls run them in std::async and, before closing, wait for a sign
 * that the call is really waiting. The rejection fixture also swaps the process-wide default
 * logger for a capturing one, so log lines can be checked like any other result.
 */
#include "service/ipc/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "service/logging/logging.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::ipc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kGuard = 10s;  // only a guard against a hang, never a measure

// Collects the log's records so a test can see the rejection warning.
class CaptureHandler : public logging::Handler {
 public:
  // Accepting every level matters: the pause is logged as a warning, but the "works again" line
  // comes through Infof.
  bool enabled(logging::Level) const override { return true; }
  // May run on the thread inside accept() while the test thread calls messages(), hence the mutex
  // around the shared vector.
  common::Status handle(const logging::Record& record) override {
    std::scoped_lock lock(mutex_);
    messages_.push_back(record.message);
    return common::ok();
  }
  // Returns a copy made under the lock, so callers can iterate over it while other threads go on
  // logging.
  std::vector<std::string> messages() {
    std::scoped_lock lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Waits (bounded) until thread `tid` sleeps inside one of the given system
// calls, so that a test closes what the thread is really blocked on.
void waitUntilBlockedIn(pid_t tid, const std::set<long>& calls) {
  // For a blocked thread this file starts with the system call number. For a running one it holds
  // the word "running", so the numeric read below fails and the loop simply tries again.
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  // 5000 rounds of at least 1 ms each give the thread about five seconds or more to block.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(file);
    long number = -1;
    if (in >> number && calls.contains(number)) return;
    std::this_thread::sleep_for(1ms);
  }
  // FAIL() returns from this helper only. The calling test is marked failed but carries on with
  // its next line.
  FAIL() << "thread " << tid << " never blocked in the expected system call";
}

// The C library may enter the kernel by either number, so both count. Used for a blocked accept()
// and for a write waiting for room.
const std::set<long> kPollCalls = {SYS_poll, SYS_ppoll};
const std::set<long> kRecvCalls = {SYS_recvfrom, SYS_recvmsg};

// Gives each test its own socket path, and helpers that build a listener or a connected pair on
// it.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "pipe.sock").string();
  }

  // A failure is recorded without ending the test, and null is returned, so callers must check the
  // pointer before using it. The error() in the message is evaluated only when the expectation
  // fails.
  std::unique_ptr<Listener> listen() {
    auto listener = Listen(path_);
    EXPECT_TRUE(listener.has_value()) << listener.error().message();
    return listener ? std::move(*listener) : nullptr;
  }

  struct Pair {
    std::unique_ptr<Listener> listener;
    std::shared_ptr<Conn> server;
    std::shared_ptr<Conn> client;
  };

  // Dials before accepting, on one thread: the connect finishes once it is queued, and accept()
  // then finds the peer waiting. The peer runs as the same user as the listener, so the system
  // policy admits it without a login session. After a failure some members stay null, which is why
  // tests assert both ends first.
  Pair connectedPair() {
    Pair pair;
    pair.listener = listen();
    if (!pair.listener) return pair;
    auto client = Dial(path_, 5000ms);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    auto server = pair.listener->accept();
    EXPECT_TRUE(server.has_value()) << server.error().message();
    if (client) pair.client = *client;
    if (server) pair.server = *server;
    return pair;
  }

  // Declaration order matters here: dir_ is initialised from scratch_.path(), so scratch_ has to
  // be constructed first.
  test_support::TempDir scratch_{"ipc_test"};
  const fs::path dir_ = scratch_.path();
  std::string path_;
};

// Starts from the marker "unread", so an empty result proves that readMessage really cleared the
// string. A failed read is recorded but does not stop the test.
std::string readOne(Conn& conn) {
  std::string out = "unread";
  const common::Status st = conn.readMessage(out);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  return out;
}

TEST_F(PipeTest, MessagesKeepTheirBoundariesBothWays) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  ASSERT_TRUE(p.client->writeMessage(R"({"action":"vpn.requestCurrentState"})", 1s));
  // Two tiny messages are queued before anything is read. On a byte stream they could arrive
  // joined as "abc"; here they must come out as "a" and then "bc".
  ASSERT_TRUE(p.client->writeMessage("a", 1s));
  ASSERT_TRUE(p.client->writeMessage("bc", 1s));
  EXPECT_EQ(readOne(*p.server), R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(readOne(*p.server), "a");
  EXPECT_EQ(readOne(*p.server), "bc");

  ASSERT_TRUE(p.server->writeMessage(R"({"source":"supervisor"})", 1s));
  EXPECT_EQ(readOne(*p.client), R"({"source":"supervisor"})");
  EXPECT_EQ(p.server->address(), path_);
  EXPECT_EQ(p.client->address(), path_);
}

TEST_F(PipeTest, MessageLargerThanThePipeBufferReadsWhole) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  // 100,000 bytes in a pattern that repeats only every 251 bytes, so a lost or shifted part shows
  // up in the comparison. Both writes finish before the first read, so the socket has to hold the
  // big message and "next" together.
  std::string big(100'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(p.client->writeMessage(big, 1s));
  ASSERT_TRUE(p.client->writeMessage("next", 1s));
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so a mismatch does not print 100,000
  // binary bytes.
  EXPECT_TRUE(readOne(*p.server) == big);
  EXPECT_EQ(readOne(*p.server), "next");
}

TEST_F(PipeTest, MegabyteSentInChunksArrivesIntact) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  constexpr std::size_t kChunk = 32 * 1024;
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 253);

  // The writer needs its own thread: once the socket buffer is full it can only go on while this
  // thread reads. The 30 s cover the whole megabyte, not each chunk.
  auto writer = std::async(std::launch::async, [&] { return writeChunked(*p.client, data, kChunk, 30s); });
  std::string received;
  std::size_t messages = 0;
  // 1 MiB in chunks of 32 KiB is 32 messages. The second condition allows at most 33 reads, so a
  // writer that sent smaller pieces would end the loop and fail the count below instead of going
  // on for long.
  while (received.size() < data.size() && messages <= data.size() / kChunk) {
    std::string part = readOne(*p.server);
    // An empty read would mean the end of the stream, since writeChunked sends no empty messages.
    if (part.empty()) break;
    EXPECT_LE(part.size(), kChunk);
    received += part;
    ++messages;
  }
  const common::Status st = writer.get();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(messages, data.size() / kChunk);
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST_F(PipeTest, ChunkedWriteOfNothingSendsNoMessageAndZeroChunkIsInvalid) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  ASSERT_TRUE(writeChunked(*p.client, "", 16, 1s));
  const common::Status zero = writeChunked(*p.client, "abc", 0, 1s);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().is(common::ErrorKind::kInvalid));
  // Five bytes in chunks of two become "ab", "cd" and the remainder "e". That the first read
  // returns "ab" also proves that neither the empty write nor the refused zero-chunk write left a
  // message in the queue.
  ASSERT_TRUE(writeChunked(*p.client, "abcde", 2, 1s));
  EXPECT_EQ(readOne(*p.server), "ab");
  EXPECT_EQ(readOne(*p.server), "cd");
  EXPECT_EQ(readOne(*p.server), "e");
}

TEST_F(PipeTest, ZeroLengthMessageAndEndOfStreamReadEmpty) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  ASSERT_TRUE(p.client->writeMessage("", 1s));
  ASSERT_TRUE(p.client->writeMessage("after", 1s));
  EXPECT_EQ(readOne(*p.server), "");
  // The empty message was taken off the queue, not mistaken for the end.
  EXPECT_EQ(readOne(*p.server), "after");
  p.client->close();
  // Read twice on purpose: an empty message is consumed by one read, while the end of the stream
  // is reported again on each later read.
  EXPECT_EQ(readOne(*p.server), "");
  EXPECT_EQ(readOne(*p.server), "");
}

TEST_F(PipeTest, WriteDeadlinePassesWhenThePeerNeverReads) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  const std::string message(4096, 'x');
  common::Status st;
  // The status starts as success and the loop stops at the first failed write. While there is room
  // a write returns at once; the first one without room waits its 20 ms and times out. The count
  // only bounds the loop, at about 400 MB, should the socket never fill.
  for (int i = 0; i < 100'000 && st; ++i) st = p.server->writeMessage(message, 20ms);
  ASSERT_FALSE(st) << "the socket never filled up";
  EXPECT_TRUE(st.error().is(common::ErrorKind::kTimeout)) << st.error().message();
}

// A writer must get kClosed whichever end went away, so that callers can treat both cases alike.
TEST_F(PipeTest, WriteToAClosedConnectionFailsClosed) {
  struct Row {
    std::string name;
    bool close_peer;
  };
  for (const Row& row : {Row{"peer closed", true}, Row{"own side closed", false}}) {
    SCOPED_TRACE(row.name);
    fs::remove(path_);
    Pair p = connectedPair();
    ASSERT_TRUE(p.server && p.client);
    (row.close_peer ? p.client : p.server)->close();
    const common::Status st = p.server->writeMessage("status", 1s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(common::ErrorKind::kClosed)) << st.error().message();
    p.server->close();  // a second close is harmless
  }
}

TEST_F(PipeTest, CloseWakesABlockedAcceptAndRemovesTheSocketFile) {
  auto listener = listen();
  ASSERT_TRUE(listener);
  std::promise<pid_t> tid;
  // The thread reports its id before it enters accept(), so the test can watch that thread until
  // it sleeps in poll(). Closing earlier could hit the closed check at the start of accept() and
  // never test the wake-up.
  auto accepted = std::async(std::launch::async, [&] {
    tid.set_value(gettid());
    return listener->accept();
  });
  waitUntilBlockedIn(tid.get_future().get(), kPollCalls);
  listener->close();
  ASSERT_EQ(accepted.wait_for(kGuard), std::future_status::ready);
  auto result = accepted.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(common::ErrorKind::kClosed)) << result.error().message();

  // This call takes the other way out: it finds the listener already closed and returns before
  // polling.
  auto again = listener->accept();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(common::ErrorKind::kClosed));
  // symlink_status looks at the path itself, so even a dangling link left there would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  listener->close();
}

TEST_F(PipeTest, CloseWakesABlockedRead) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  std::promise<pid_t> tid;
  auto read = std::async(std::launch::async, [&] {
    tid.set_value(gettid());
    std::string out = "unread";
    const common::Status st = p.server->readMessage(out);
    return std::make_pair(st, out);
  });
  waitUntilBlockedIn(tid.get_future().get(), kRecvCalls);
  p.server->close();
  if (read.wait_for(kGuard) != std::future_status::ready) {
    p.client->close();  // lets the reader go so the test can fail instead of hang
    FAIL() << "close() did not wake the reader";
  }
  auto [st, out] = read.get();
  // A read woken by close() succeeds with an empty message, like the end of the stream, whereas a
  // woken accept() or write fails with kClosed.
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(readOne(*p.client), "") << "the peer sees the end of the stream";
}

TEST_F(PipeTest, CloseWakesABlockedWrite) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server && p.client);
  const std::string message(4096, 'x');
  common::Status st;
  // A zero deadline makes the first write without room fail immediately, which leaves the buffer
  // full for the blocking write below.
  for (int i = 0; i < 100'000 && st; ++i) st = p.server->writeMessage(message, 0ms);
  ASSERT_FALSE(st) << "the socket never filled up";

  std::promise<pid_t> tid;
  auto write = std::async(std::launch::async, [&] {
    tid.set_value(gettid());
    // The 60 s deadline is far longer than kGuard's 10 s, so a write that ends within the guard
    // was woken by close() and not by its own timeout.
    return p.server->writeMessage(message, 60s);
  });
  waitUntilBlockedIn(tid.get_future().get(), kPollCalls);
  p.server->close();
  ASSERT_EQ(write.wait_for(kGuard), std::future_status::ready);
  const common::Status woken = write.get();
  ASSERT_FALSE(woken);
  EXPECT_TRUE(woken.error().is(common::ErrorKind::kClosed)) << woken.error().message();
}

// Listen may take over a path only when a socket file is there that nobody serves. Whatever else
// occupies it must survive, and the call must fail with kExists.
TEST_F(PipeTest, ListenReplacesOnlyAStaleSocket) {
  enum class Occupant { kStaleSocket, kRegularFile, kDirectory, kLiveListener };
  struct Row {
    std::string name;
    Occupant occupant;
    bool replaced;
  };
  const std::vector<Row> rows = {
      {"stale socket file", Occupant::kStaleSocket, true},
      {"regular file", Occupant::kRegularFile, false},
      {"directory", Occupant::kDirectory, false},
      {"socket of a running listener", Occupant::kLiveListener, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(path_);
    // Declared outside the switch so that the live listener keeps running until the end of the
    // round.
    std::unique_ptr<Listener> live;
    switch (row.occupant) {
      case Occupant::kStaleSocket: {
        // Bound but never listened on, so the probe in Listen is refused with ECONNREFUSED, the
        // one answer it takes as proof of a stale socket.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        close(fd);  // the file stays, nobody listens
        break;
      }
      case Occupant::kRegularFile:
        std::ofstream(path_) << "keep me";
        break;
      case Occupant::kDirectory:
        fs::create_directory(path_);
        break;
      case Occupant::kLiveListener:
        live = listen();
        ASSERT_TRUE(live);
        break;
    }
    auto listener = Listen(path_);
    if (row.replaced) {
      ASSERT_TRUE(listener) << listener.error().message();
      // Replacing the file is not enough: the new listener must also be reachable through the
      // path.
      auto client = Dial(path_, 1000ms);
      ASSERT_TRUE(client) << client.error().message();
      auto server = (*listener)->accept();
      ASSERT_TRUE(server) << server.error().message();
      continue;
    }
    ASSERT_FALSE(listener);
    EXPECT_TRUE(listener.error().is(common::ErrorKind::kExists)) << listener.error().message();
    if (row.occupant == Occupant::kRegularFile) {
      std::ifstream in(path_);
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, "keep me");
    }
    if (row.occupant == Occupant::kDirectory) {
      EXPECT_TRUE(fs::is_directory(path_));
    }
    if (live) {
      auto client = Dial(path_, 1000ms);
      ASSERT_TRUE(client) << client.error().message();
      // The probe inside Listen connected to this listener too, and queued before the client did.
      // This accept() may therefore return the probe's connection, so only its success is checked,
      // with no data exchanged.
      auto server = live->accept();
      ASSERT_TRUE(server) << "the running listener still serves";
    }
  }
}

TEST_F(PipeTest, SocketFileIsOpenToEveryoneWhateverTheUmask) {
  // With this umask bind() alone would create the file without any rights for group and others.
  // Only the explicit chmod in Listen, which ignores the umask, can give 0666. The umask belongs
  // to the whole process, so it is put back at once.
  const mode_t old = umask(077);
  auto listener = listen();
  umask(old);
  ASSERT_TRUE(listener);
  struct stat st{};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask keeps the permission bits together with setuid, setgid and sticky, so none of those
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(PipeTest, DialFailures) {
  struct Row {
    std::string name;
    std::string path;
    common::ErrorKind kind;
  };
  // The missing socket is reported by connect(). The other two paths are turned down while the
  // address is built, before a socket is opened: the long one has 205 bytes, more than sun_path
  // holds.
  const std::vector<Row> rows = {
      {"no socket at the path", path_, common::ErrorKind::kNotFound},
      {"path longer than a socket address", "/tmp/" + std::string(200, 'p'), common::ErrorKind::kInvalid},
      {"empty path", "", common::ErrorKind::kInvalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto conn = Dial(row.path, 100ms);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().is(row.kind)) << conn.error().message();
  }
}

TEST(DefaultPipePathTest, EnvironmentOverridesTheRunPath) {
  struct Row {
    std::string name;
    std::optional<std::string> env;
    std::string path;
  };
  // An empty variable is expected to behave like an unset one and not to yield an empty path.
  const std::vector<Row> rows = {
      {"unset", std::nullopt, "/run/ai.korvane.supervisor"},
      {"empty", "", "/run/ai.korvane.supervisor"},
      {"set", "/tmp/lab/supervisor.sock", "/tmp/lab/supervisor.sock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::EnvScope pipe("VANTRI_SUPERVISOR_PIPE", row.env);
    EXPECT_EQ(defaultPipePath(), row.path);
  }
}

// Adds a captured default logger to the pipe fixture. The previous logger is saved before the swap
// and restored in TearDown, since the default is shared by all tests in the process.
class RejectionTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    previous_ = logging::defaultLogger();
    logging::setDefaultLogger(std::make_shared<logging::Logger>(
        std::vector<std::shared_ptr<logging::Handler>>{capture_}));
  }
  void TearDown() override {
    logging::setDefaultLogger(previous_);
    PipeTest::TearDown();
  }

  // Both texts must occur in the same message, so a rejection for another reason does not count.
  bool warned(const std::string& part) {
    for (const std::string& m : capture_->messages()) {
      if (m.find("supervisor: rejected pipe client") != std::string::npos && m.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<CaptureHandler> capture_ = std::make_shared<CaptureHandler>();
  std::shared_ptr<logging::Logger> previous_;
};

TEST_F(RejectionTest, RefusedPeerIsClosedAndAcceptGoesOn) {
  if (geteuid() == 0) GTEST_SKIP() << "a root peer is always admitted; the root-only test covers rejection";
  // The service runs as "another" user here, so the test's own peers are judged by the lookup.
  int lookups = 0;
  // The service's uid is set to a different one than the test's, so its peers do not pass as the
  // service's own user and are judged by list_sessions.
  PeerPolicy policy{.self_uid = geteuid() + 1,
                    .list_sessions = [&](std::uint32_t) -> common::Result<std::vector<LoginSession>> {
                      // The first lookup reports a session that is only "online", the second an
                      // "active" one. Peers are taken in the order they dialled, so the first is
                      // refused and the second admitted.
                      const std::string state = ++lookups > 1 ? "active" : "online";
                      return std::vector{LoginSession{.id = "c1", .state = state, .session_class = "user", .remote = false}};
                    }};
  auto listener = Listen(path_, policy);
  ASSERT_TRUE(listener) << listener.error().message();
  auto refused = Dial(path_, 1000ms);
  auto admitted = Dial(path_, 1000ms);
  ASSERT_TRUE(refused && admitted);

  // One call handles both peers: it closes the refused one, loops, and returns the next. It runs
  // on this thread, so the lookup counter needs no lock.
  auto server = (*listener)->accept();
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(readOne(**refused), "") << "the refused peer sees the end";
  ASSERT_TRUE((*admitted)->writeMessage("hello", 1s));
  EXPECT_EQ(readOne(**server), "hello");
  EXPECT_TRUE(warned("uid " + std::to_string(geteuid()) + ": no active local login session"));
}

TEST_F(RejectionTest, UnprivilegedUserWithoutLoginSessionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr uid_t kNobody = 65534;
  // Another user must be able to pass through the directory to reach the socket; the socket file's
  // own mode is not enough for that.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  auto listener = listen();
  ASSERT_TRUE(listener);
  // This single accept() has to outlast the refused child and later return the root connection.
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, because after setuid() the process no longer has the
  // right to change its group.
  if (child == 0) {
    // Only async-signal-safe calls after fork; exit code 0 means the service closed us.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies no terminator, because addr{} already zeroed the rest. The length is known to fit,
    // since Listen accepted the same path.
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    char byte = 0;
    // Blocks until the service acts. A result of 0 is the end of the stream, meaning the service
    // closed the connection; data or an error gives exit code 4.
    _exit(recv(fd, &byte, 1, 0) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setuid failed, 3: connect failed, 4: not closed";

  auto self = Dial(path_, 1000ms);
  ASSERT_TRUE(self) << self.error().message();
  ASSERT_EQ(accepted.wait_for(kGuard), std::future_status::ready);
  auto server = accepted.get();
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE((*self)->writeMessage("root", 1s));
  EXPECT_EQ(readOne(**server), "root");
  EXPECT_TRUE(warned("uid 65534: no active local login session"));
}

TEST(ConnectionQuotaTest, CountsByUserAndInTotal) {
  struct Case {
    const char* name;
    ConnectionLimits limits;
    std::vector<std::uint32_t> acquire;
    std::vector<std::uint32_t> release_then;  // released before one more try of `retry`
    std::uint32_t retry;
    // Parallel to `acquire`: entry i is the expected outcome of acquire number i, so both lists
    // need the same length.
    std::vector<bool> admitted;
    bool retry_admitted;
  };
  // In the first row user 1 gets two places, the third try is refused, and user 2 still gets in
  // because the caps are separate. In the last row releasing user 9, who holds nothing, must not
  // lower the total: with a total of 1 still taken by user 1, user 2 stays out.
  const Case cases[] = {
      {"per-user cap", {.total = 10, .per_user = 2}, {1, 1, 1, 2}, {}, 1, {true, true, false, true}, false},
      {"total cap across users", {.total = 3, .per_user = 2}, {1, 2, 3, 4}, {}, 5, {true, true, true, false}, false},
      {"release frees the user's place", {.total = 10, .per_user = 1}, {7, 7}, {7}, 7, {true, false}, true},
      {"release frees a total place", {.total = 2, .per_user = 2}, {1, 2, 3}, {2}, 3, {true, true, false}, true},
      {"releasing an unknown user frees nothing", {.total = 1, .per_user = 1}, {1}, {9}, 2, {true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionQuota quota(c.limits);
    for (std::size_t i = 0; i < c.acquire.size(); ++i) {
      EXPECT_EQ(quota.acquire(c.acquire[i]).has_value(), c.admitted[i]) << "acquire #" << i;
    }
    for (std::uint32_t uid : c.release_then) quota.release(uid);
    EXPECT_EQ(quota.acquire(c.retry).has_value(), c.retry_admitted);
  }
}

TEST_F(RejectionTest, ThousandsOfConnectionsAreBoundedAndClosingFreesPlaces) {
  constexpr int kClients = 2000;
  constexpr ConnectionLimits kLimits{.total = 64, .per_user = 16};
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // The client ends all stay open in this process, so it needs 2000 descriptors plus a reserve of
  // 256 for everything else.
  if (files.rlim_cur < kClients + 256) GTEST_SKIP() << "needs " << kClients + 256 << " descriptors";
  auto listener = Listen(path_, PeerPolicy{.self_uid = geteuid(), .list_sessions = {}}, kLimits);
  ASSERT_TRUE(listener) << listener.error().message();

  std::vector<std::shared_ptr<Conn>> clients;
  std::vector<std::shared_ptr<Conn>> served;
  // Nothing accepts yet, so all 2000 peers wait in the listen backlog. The kernel caps that
  // backlog at net.core.somaxconn; on a host with a smaller limit a Dial here would wait its 5 s
  // and fail.
  for (int i = 0; i < kClients; ++i) {
    auto client = Dial(path_, 5000ms);
    ASSERT_TRUE(client) << i << ": " << client.error().message();
    clients.push_back(*client);
  }
  auto accepting = std::async(std::launch::async, [&]() -> std::string {
    for (;;) {
      auto conn = (*listener)->accept();
      if (!conn) return conn.error().message();
      // Keeping the connections holds their places in the quota. If they were dropped, later peers
      // would be admitted and the counts below would not hold.
      served.push_back(*conn);
    }
  });
  // All peers are the same user and are taken in order: the first per_user
  // are served, every later one sees the end.
  int ended = 0;
  // Each read blocks until the service has closed that peer, so after the loop all 1984 surplus
  // peers (2000 - 16) have been judged and the listener can be closed.
  for (int i = static_cast<int>(kLimits.per_user); i < kClients; ++i) {
    if (readOne(*clients[i]).empty()) ++ended;
  }
  EXPECT_EQ(ended, kClients - static_cast<int>(kLimits.per_user));
  (*listener)->close();
  ASSERT_EQ(accepting.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(accepting.get(), "pipe: accept: listener closed");
  // Read without a lock: the accepting task has finished, and get() makes its writes to the vector
  // visible here.
  ASSERT_EQ(served.size(), kLimits.per_user);
  EXPECT_TRUE(warned("16 connections of this user open (limit 16)"));

  // A served connection that ends gives its place to a later peer.
  auto again = Listen(path_ + "2", PeerPolicy{.self_uid = geteuid(), .list_sessions = {}},
                      ConnectionLimits{.total = 64, .per_user = 1});
  ASSERT_TRUE(again);
  auto first = Dial(path_ + "2", 1000ms);
  ASSERT_TRUE(first);
  auto server = (*again)->accept();
  ASSERT_TRUE(server);
  auto refused = Dial(path_ + "2", 1000ms);
  ASSERT_TRUE(refused);
  // Refusing a peer happens inside accept(), so a call must be running for the second client to be
  // closed. The same call then goes on waiting for the later one.
  auto next = std::async(std::launch::async, [&] { return (*again)->accept(); });
  // Waiting for the end here fixes the order: if the served connection were closed first, its
  // place could be free by the time this peer is judged.
  EXPECT_EQ(readOne(**refused), "") << "refused while the place was taken";
  (*server)->close();
  auto later = Dial(path_ + "2", 1000ms);
  ASSERT_TRUE(later);
  ASSERT_EQ(next.wait_for(kGuard), std::future_status::ready);
  auto taken = next.get();
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_TRUE((*later)->writeMessage("later", 1s));
  EXPECT_EQ(readOne(**taken), "later");
}

TEST_F(PipeTest, MessageOverTheLimitIsDiscardedAndTheNextOneReads) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair.client && pair.server);
  // Leaves room beyond the message itself, because the kernel also charges its own bookkeeping to
  // the send buffer: 2 * 1,048,576 + 4096 = 2,101,248 bytes.
  const int fd_size = static_cast<int>(kMaxMessageBytes) * 2 + 4096;
  // A peer may raise its own send buffer to send one huge message.
  ASSERT_TRUE(pair.client->writeMessage("small", 1s));
  std::string out;
  ASSERT_TRUE(pair.server->readMessage(out));
  EXPECT_EQ(out, "small");
  // A plain socket stands in for the peer, since Conn offers no way to change the buffer size.
  const int raw = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(raw, 0);
  // SO_SNDBUFFORCE goes past the system's wmem_max limit and needs CAP_NET_ADMIN; without that
  // right the test stops here.
  ASSERT_EQ(setsockopt(raw, SOL_SOCKET, SO_SNDBUFFORCE, &fd_size, sizeof fd_size), 0) << std::strerror(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size());
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto server = pair.listener->accept();
  ASSERT_TRUE(server);
  // One byte over the limit, the smallest size that must be refused.
  const std::string huge(kMaxMessageBytes + 1, 'h');
  ASSERT_EQ(send(raw, huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size())) << std::strerror(errno);
  ASSERT_EQ(send(raw, "next", 4, 0), 4);
  auto read = (*server)->readMessage(out);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), common::ErrorKind::kInvalid);
  EXPECT_NE(read.error().message().find("exceeds the limit of 1048576"), std::string::npos) << read.error().message();
  // The oversized message was removed whole: no rest of it is read as a message, and the
  // connection remains usable.
  EXPECT_EQ(readOne(**server), "next");
  close(raw);
}

// How often the log holds a message that starts with `prefix`.
std::size_t countStartingWith(const std::vector<std::string>& messages, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
}

TEST_F(RejectionTest, AcceptShortOfResourcesPausesWithOneLineEachWayThenServesThePeer) {
  struct Row {
    const char* name;
    int err;
    int failures;
    const char* pausing;  // the one warning, or nullptr when accept fails at once instead
  };
  // The pause doubles from 10 ms, so six failures wait 10 + 20 + 40 + 80 + 160 + 320 = 630 ms and
  // three wait 70 ms. Only the first failure of a series logs a warning.
  const Row rows[] = {
      {"EMFILE", EMFILE, 6,
       "supervisor: pipe accept failed: too many open files; pausing new connections until it succeeds"},
      {"ENFILE", ENFILE, 3,
       "supervisor: pipe accept failed: too many open files in system; pausing new connections until it succeeds"},
      {"ENOBUFS", ENOBUFS, 3,
       "supervisor: pipe accept failed: no buffer space available; pausing new connections until it succeeds"},
      {"ENOMEM", ENOMEM, 3,
       "supervisor: pipe accept failed: cannot allocate memory; pausing new connections until it succeeds"},
      {"EPROTO is no shortage: the caller hears of it", EPROTO, 1, nullptr},
  };
  constexpr std::string_view kWorksAgain = "supervisor: pipe accept works again; taking new connections";
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = path_ + std::to_string(index++);
    // Only the thread inside accept() calls it; the test reads `calls` after accept returned.
    int calls = 0;
    auto listener = Listen(path, PeerPolicy{.self_uid = geteuid(), .list_sessions = {}}, {},
                           [&](int fd, int flags) {
                             // The first `failures` calls fail without touching the listening
                             // socket, so the peer stays queued for the call that finally goes
                             // through to accept4.
                             if (++calls <= row.failures) {
                               errno = row.err;
                               return -1;
                             }
                             return ::accept4(fd, nullptr, nullptr, flags);
                           });
    ASSERT_TRUE(listener) << listener.error().message();
    // The captured log spans all rows, so only what is added from here on is counted for this one.
    const std::size_t logged_before = capture_->messages().size();
    // The peer waits in the backlog through every failure, as it would with a real EMFILE.
    auto client = Dial(path, 1000ms);
    ASSERT_TRUE(client) << client.error().message();

    auto server = (*listener)->accept();
    if (row.pausing == nullptr) {
      ASSERT_FALSE(server);
      EXPECT_EQ(server.error().message(), "pipe: accept: protocol error");
      // An error that is no shortage ends accept() at once but leaves the listener usable, so a
      // second call serves the same waiting peer.
      server = (*listener)->accept();
    }
    ASSERT_TRUE(server) << server.error().message();
    // One real call follows the simulated failures, for example 6 + 1 = 7 for EMFILE. For EPROTO
    // the two calls are spread over two accept() calls.
    EXPECT_EQ(calls, row.failures + 1);
    ASSERT_TRUE((*client)->writeMessage("after the failures", 1s));
    EXPECT_EQ(readOne(**server), "after the failures");

    const std::vector<std::string> all = capture_->messages();
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end());
    if (row.pausing != nullptr) {
      EXPECT_EQ(countStartingWith(logged, "supervisor: pipe accept failed: "), 1u);
      EXPECT_EQ(std::count(logged.begin(), logged.end(), row.pausing), 1);
      EXPECT_EQ(std::count(logged.begin(), logged.end(), kWorksAgain), 1);
    } else {
      EXPECT_EQ(countStartingWith(logged, "supervisor: pipe accept"), 0u);
    }
  }
}

TEST_F(RejectionTest, CloseEndsAnAcceptThatIsPausing) {
  // The second call comes after the first pause, so the listener is pausing when the test closes it.
  std::promise<void> paused;
  int calls = 0;
  auto listener = Listen(path_, PeerPolicy{.self_uid = geteuid(), .list_sessions = {}}, {}, [&](int, int) {
    // Signals on exactly the second call, since further retries may follow before the close and
    // setting a promise twice throws.
    if (++calls == 2) paused.set_value();
    errno = EMFILE;
    return -1;
  });
  ASSERT_TRUE(listener) << listener.error().message();
  // The peer has to be waiting: with an empty backlog accept() would sleep in its first poll() and
  // never reach the failing call.
  auto client = Dial(path_, 1000ms);
  ASSERT_TRUE(client) << client.error().message();
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->accept(); });
  ASSERT_EQ(paused.get_future().wait_for(kGuard), std::future_status::ready);
  // At least two accepts have failed by now, yet only the first was logged.
  EXPECT_EQ(countStartingWith(capture_->messages(), "supervisor: pipe accept failed: "), 1u);
  (*listener)->close();
  ASSERT_EQ(accepted.wait_for(kGuard), std::future_status::ready);
  auto result = accepted.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), common::ErrorKind::kClosed);
  // Closing ends the pause without any accept having succeeded, so recovery must not be announced.
  EXPECT_EQ(countStartingWith(capture_->messages(), "supervisor: pipe accept works again"), 0u);
}

}  // namespace
}  // namespace wardend::ipc
