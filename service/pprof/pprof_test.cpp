/*
 * Runs a real PprofListener and checks its answers over HTTP, then checks the /proc text helpers
 * against fixed strings. The fixture binds an ephemeral port and runs serve() on a second thread;
 * teardown calls stop() first, because serve() returns only after that, and then collects its
 * status. Ordinary requests go through an httplib client, while tests that need exact bytes, such
 * as missing or doubled Host lines, use rawExchange. Tests about the order of start(), stop() and
 * serve(), or about a failing start(), build their own listener.
 */
#include "service/pprof/pprof_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/task.h"
#include "service/pprof/proc_text.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::pprof {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kGuard = 30s;  // only a guard against a hang, never a measure

#ifndef HX_PPROF_CPU_PROFILER
#error "the build says whether this build has the CPU profiler"
#endif
// Selects what the profile tests expect: a 501 answer without the profiler, a real profile with
// it.
constexpr bool kHasCpuProfiler = HX_PPROF_CPU_PROFILER != 0;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PprofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<PprofListener>(0);
    const common::Status st = listener_->start();
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_GT(listener_->port(), 0);
    // start() has already left the socket listening, so a request sent before this thread reaches
    // the accept loop waits in the backlog and no test has to synchronize with it.
    serving_ = std::async(std::launch::async, [this] { return listener_->serve(); });
  }

  void TearDown() override {
    if (listener_) {
      listener_->stop();
      // Not valid when SetUp failed before launching serve(), or when the test has already taken
      // the result with get(), as StopEndsTheServingCall does.
      if (serving_.valid()) {
        ASSERT_EQ(serving_.wait_for(kGuard), std::future_status::ready);
        EXPECT_TRUE(serving_.get());
      }
    }
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", listener_->port());
    // The profile handler sends nothing until recording ends, so a 60-second profile answers
    // within this limit only if stop() cuts it short.
    c.set_read_timeout(kGuard);
    return c;
  }

  // A new client for each call means a new connection, which suits a listener that serves one
  // request per connection and lets two threads call this at once.
  httplib::Result get(const std::string& path) { return client().Get(path); }

  // Declaration order matters here: the directory must exist before TMPDIR names it, and since
  // members are destroyed in reverse, it outlives the listener that may write into it.
  test_support::TempDir scratch_{"pprof_test"};
  const fs::path tmp_ = scratch_.path();
  // CPU profiles are written under TMPDIR, so the test can see what is left behind.
  test_support::EnvScope tmpdir_{"TMPDIR", tmp_.string()};
  std::unique_ptr<PprofListener> listener_;
  std::future<common::Status> serving_;
};

TEST_F(PprofTest, IndexListsTheProfiles) {
  auto res = get("/debug/pprof/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  for (const char* link : {"href=\"goroutine?debug=2\"", "href=\"heap\"", "href=\"profile?seconds=30\""}) {
    EXPECT_TRUE(contains(res->body, link)) << link;
  }
  // The client does not follow redirects by default, so the 302 itself is visible here.
  auto bare = get("/debug/pprof");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->get_header_value("Location"), "/debug/pprof/");
}

// A thread that sleeps under a name until the test lets it go.
class NamedThread {
 public:
  // Returns only once the thread has named itself and published its id, so a report requested
  // afterwards can find both. The 11-character name used below fits the 15 characters Linux keeps
  // for a thread name.
  explicit NamedThread(std::string name) {
    thread_ = std::thread([this, name = std::move(name)] {
      common::setCurrentThreadName(name);
      // Held until the wait below releases it, so the constructor cannot see the id before this
      // thread has reached its wait.
      std::unique_lock lock(mutex_);
      tid_ = gettid();
      cv_.notify_all();
      cv_.wait(lock, [this] { return done_; });
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return tid_ != 0; });
  }
  // The flag changes under the mutex so that the wake-up cannot fall between the thread's check of
  // done_ and its sleep. The join must come before the members go, because the thread still uses
  // them.
  ~NamedThread() {
    {
      std::scoped_lock lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  pid_t tid() {
    std::scoped_lock lock(mutex_);
    return tid_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  pid_t tid_ = 0;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(PprofTest, ThreadListNamesEveryThread) {
  NamedThread probe("pprof-probe");
  struct Row {
    std::string name;
    std::string path;
    bool detailed;
  };
  const std::vector<Row> rows = {
      {"detailed", "/debug/pprof/goroutine?debug=2", true},
      {"summary", "/debug/pprof/goroutine", false},
      {"other debug level", "/debug/pprof/goroutine?debug=1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = get(row.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string& body = res->body;
    EXPECT_TRUE(body.starts_with("threads: ")) << body.substr(0, 80);
    // The two report forms word a thread's line differently; either is accepted here, and the two
    // checks below tell the forms apart.
    EXPECT_TRUE(contains(body, common::sprintf("%d \"pprof-probe\" S (sleeping)", probe.tid())) ||
                contains(body, common::sprintf("thread %d \"pprof-probe\" state S (sleeping)", probe.tid())))
        << body;
    // Only debug=2 selects the detailed form; debug=1 gets the same summary as no parameter.
    EXPECT_EQ(contains(body, "calling thread"), row.detailed);
    EXPECT_EQ(contains(body, "kernel stack"), row.detailed);
  }
}

TEST_F(PprofTest, HeapPageShowsStatisticsAndSaysWhichAllocator) {
  auto res = get("/debug/pprof/heap");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The parts cover all three sections of the report. VmRSS and VmSize also prove that
  // /proc/self/status was read, since a failed read prints "unavailable" in their place.
  for (const char* part : {"mallinfo2:", "uordblks (bytes in use): ", "VmRSS:", "VmSize:", "allocator: "}) {
    EXPECT_TRUE(contains(res->body, part)) << part;
  }
}

TEST_F(PprofTest, PagesNeverCarryMemoryContents) {
  // A stand-in for a private key held on the heap.
  auto secret = std::make_unique<std::string>("PRIVATE-KEY-" + std::string(64, 'k'));
  // The string is 76 characters long, too long for the small-string buffer, so its text is a heap
  // block of its own, and it stays alive while the pages are built.
  for (const char* path : {"/debug/pprof/", "/debug/pprof/goroutine?debug=2", "/debug/pprof/heap"}) {
    SCOPED_TRACE(path);
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_FALSE(contains(res->body, "PRIVATE-KEY-"));
  }
}

TEST_F(PprofTest, OneSecondCpuProfile) {
  auto res = get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(res);
  if (!kHasCpuProfiler) {
    EXPECT_EQ(res->status, 501);
    EXPECT_TRUE(contains(res->body, "not available in this build"));
    return;
  }
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  // gperftools' binary header: words 0 (header count), 3 (header words), 0 (version).
  ASSERT_GE(res->body.size(), 5 * sizeof(std::uintptr_t));
  // Copied out rather than cast, because the body is a character buffer with no promise of word
  // alignment.
  std::uintptr_t words[3];
  std::memcpy(words, res->body.data(), sizeof words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the private profile file and its directory are removed";
}

TEST_F(PprofTest, ProfileSecondsOutsideTheBoundsAreRefused) {
  // "0" and "61" lie just outside the range and "-1" parses but is too small. "1.5" and "30x"
  // start with a valid number but leave characters over, which parseInt rejects. The empty value
  // counts as given, so it does not fall back to 30 seconds.
  for (const char* seconds : {"0", "61", "-1", "abc", "1.5", "", "30x"}) {
    SCOPED_TRACE(seconds);
    auto res = get(std::string("/debug/pprof/profile?seconds=") + seconds);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "from 1 to 60"));
  }
}

TEST_F(PprofTest, SecondConcurrentProfileIsRefusedAndStopEndsTheFirst) {
  if (!kHasCpuProfiler) GTEST_SKIP() << "this build has no CPU profiler";
  auto first = std::async(std::launch::async, [this] { return get("/debug/pprof/profile?seconds=60"); });
  auto second = std::async(std::launch::async, [this] { return get("/debug/pprof/profile?seconds=60"); });
  // Whichever came second is refused at once, while the other one runs.
  std::future<httplib::Result>* refused = nullptr;
  // Either request may reach the profiler first, so the test finds out which one was refused
  // instead of assuming an order.
  std::future<httplib::Result>* running = nullptr;
  // 3000 rounds of up to 10 ms give about 30 seconds, half of the requested 60, so a profile
  // cannot finish by itself in this time and be taken for the refusal.
  for (int i = 0; i < 3000 && refused == nullptr; ++i) {
    if (first.wait_for(10ms) == std::future_status::ready) {
      refused = &first;
      running = &second;
    } else if (second.wait_for(0ms) == std::future_status::ready) {
      refused = &second;
      running = &first;
    }
  }
  ASSERT_NE(refused, nullptr);
  auto refusal = refused->get();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 409);
  EXPECT_TRUE(contains(refusal->body, "already running"));

  listener_->stop();
  ASSERT_EQ(running->wait_for(kGuard), std::future_status::ready) << "stop() did not end the running profile";
  auto profile = running->get();
  ASSERT_TRUE(profile);
  // A profile cut short still counts as a success: what was recorded until the stop is returned
  // with 200.
  EXPECT_EQ(profile->status, 200);
  EXPECT_FALSE(profile->body.empty());
}

TEST_F(PprofTest, UnknownPathsAreNotFound) {
  // "heap/extra" and "goroutinex" extend paths that exist, which shows that a route matches the
  // whole path and not a prefix.
  for (const char* path : {"/", "/debug/pprof/mem", "/debug/pprof/cmdline", "/debug/pprof/heap/extra",
                           "/debug/pprof/goroutinex", "/proc/self/mem"}) {
    SCOPED_TRACE(path);
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

// The three texts stay empty when no complete header block arrived, so a comparison with an
// expected status line then fails.
struct RawResponse {
  std::string status_line;
  std::string head;
  std::string body;
  int responses = 0;  // status lines seen on the connection
};

// Sends `request` as it is on a fresh connection and reads until the server
// closes it.
RawResponse rawExchange(int port, const std::string& request) {
  RawResponse out;
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(sock, 0);
  if (sock < 0) return out;
  // When the server keeps the connection open, recv gives up after this time with -1, so the check
  // after the loop fails instead of the test hanging.
  const timeval guard{std::chrono::seconds(kGuard).count(), 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string stream;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
  // would end the whole test process. A partly sent request counts as a failure too.
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(sock, buffer, sizeof buffer, 0)) > 0) stream.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0) << "the server closes the connection after its answer";
  } else {
    ADD_FAILURE() << "cannot send to the listener: " << std::strerror(errno);
  }
  close(sock);
  // A match counts only at the start of the stream or right after a line break, so the same text
  // inside a line is ignored. Position 0 is tested first because at - 2 would wrap around there.
  for (std::size_t at = stream.find("HTTP/1."); at != std::string::npos; at = stream.find("HTTP/1.", at + 1)) {
    if (at == 0 || stream.compare(at - 2, 2, "\r\n") == 0) ++out.responses;
  }
  const std::size_t head_end = stream.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  // The head keeps the line break of its last header. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the
  // blank line is found at 21, so the head is the first 23 characters and the body starts at 25.
  out.head = stream.substr(0, head_end + 2);
  out.body = stream.substr(head_end + 4);
  out.status_line = stream.substr(0, stream.find("\r\n"));
  return out;
}

TEST_F(PprofTest, AnswersOnlyLoopbackHostsWithTheListenersPort) {
  const int port = listener_->port();
  const std::string p = std::to_string(port);
  struct Row {
    std::string name;
    std::string host_lines;  // the request's header lines naming its host
    bool allowed;
  };
  // The refused rows break the rules of exactly one Host header, an exact port suffix and an exact
  // name before it. With port 4000, "localhost:04000" does not end in ":4000", while
  // "localhost:4000:4000" does but leaves the name "localhost:4000".
  const std::vector<Row> rows = {
      {"localhost", "Host: localhost:" + p + "\r\n", true},
      {"localhost in capitals", "Host: LocalHost:" + p + "\r\n", true},
      {"IPv4 loopback", "Host: 127.0.0.1:" + p + "\r\n", true},
      {"IPv6 loopback", "Host: [::1]:" + p + "\r\n", true},
      {"no Host", "", false},
      {"empty Host", "Host: \r\n", false},
      {"rebound name", "Host: attacker.example:" + p + "\r\n", false},
      {"name that starts with localhost", "Host: localhost.attacker.example:" + p + "\r\n", false},
      {"name that ends with localhost", "Host: evil-localhost:" + p + "\r\n", false},
      {"name that holds the address", "Host: 127.0.0.1.attacker.example:" + p + "\r\n", false},
      {"localhost with a trailing dot", "Host: localhost.:" + p + "\r\n", false},
      {"localhost without port", "Host: localhost\r\n", false},
      {"IPv4 loopback without port", "Host: 127.0.0.1\r\n", false},
      {"IPv6 loopback without port", "Host: [::1]\r\n", false},
      {"IPv6 loopback without brackets", "Host: ::1:" + p + "\r\n", false},
      {"another port", "Host: localhost:" + std::to_string(port == 65535 ? 1 : port + 1) + "\r\n", false},
      {"port with a leading zero", "Host: localhost:0" + p + "\r\n", false},
      {"port twice", "Host: localhost:" + p + ":" + p + "\r\n", false},
      {"another loopback address", "Host: 127.0.0.2:" + p + "\r\n", false},
      {"any address", "Host: 0.0.0.0:" + p + "\r\n", false},
      {"two Host headers, the first loopback", "Host: localhost:" + p + "\r\nHost: attacker.example:" + p + "\r\n",
       false},
      {"two Host headers, both loopback", "Host: localhost:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last line break ends the header block, so the row without Host is still a complete
    // request. Nothing asks for the connection to be closed; the server has to do that by itself.
    const RawResponse res = rawExchange(port, "GET /debug/pprof/heap HTTP/1.1\r\n" + row.host_lines + "\r\n");
    EXPECT_EQ(res.responses, 1);
    if (row.allowed) {
      EXPECT_EQ(res.status_line, "HTTP/1.1 200 OK");
      EXPECT_TRUE(contains(res.body, "VmRSS:")) << res.body;
    } else {
      EXPECT_EQ(res.status_line, "HTTP/1.1 421 Misdirected Request");
      EXPECT_EQ(res.body, "");
      EXPECT_FALSE(contains(res.head, "Location")) << res.head;
    }
  }
}

TEST_F(PprofTest, RefusedHostGetsNothingWhateverItAsks) {
  // The port is the right one, so only the name can be the reason for the refusal.
  const std::string host = "Host: attacker.example:" + std::to_string(listener_->port()) + "\r\n";
  struct Row {
    const char* name;
    std::string request;
  };
  const std::vector<Row> rows = {
      {"index", "GET /debug/pprof/ HTTP/1.1\r\n" + host + "\r\n"},
      {"redirect", "GET /debug/pprof HTTP/1.1\r\n" + host + "\r\n"},
      {"threads", "GET /debug/pprof/goroutine?debug=2 HTTP/1.1\r\n" + host + "\r\n"},
      {"profile", "GET /debug/pprof/profile?seconds=60 HTTP/1.1\r\n" + host + "\r\n"},
      {"unknown path", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n"},
      {"HEAD", "HEAD /debug/pprof/heap HTTP/1.1\r\n" + host + "\r\n"},
      {"HTTP/1.0 without Host", std::string("GET /debug/pprof/heap HTTP/1.0\r\n\r\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RawResponse res = rawExchange(listener_->port(), row.request);
    // Only the end is compared, which leaves the HTTP version open, as one row asks over HTTP/1.0.
    // The profile row also shows that the refusal precedes the handler, since a 60-second
    // recording would outlast the receive timeout.
    EXPECT_TRUE(res.status_line.ends_with(" 421 Misdirected Request")) << res.status_line;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.responses, 1);
  }
}

TEST_F(PprofTest, RefusedRequestsBodyIsNeverReadAsASecondRequest) {
  const std::string p = std::to_string(listener_->port());
  // A complete request that would be allowed by itself: if the refused request's body were read as
  // the next request, it would be answered with the heap page and counted as a second response.
  const std::string inner = "GET /debug/pprof/heap HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n";
  const std::string outer = "POST /debug/pprof/heap HTTP/1.1\r\nHost: attacker.example:" + p +
                            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(inner.size()) +
                            "\r\n\r\n" + inner;
  const RawResponse res = rawExchange(listener_->port(), outer);
  EXPECT_EQ(res.status_line, "HTTP/1.1 421 Misdirected Request");
  EXPECT_EQ(res.responses, 1);
  EXPECT_FALSE(contains(res.body, "VmRSS:"));
}

TEST_F(PprofTest, ListensOnLoopbackOnly) {
  // /proc/net/tcp lists "local_address rem_address st" with addresses in hex; 0A is LISTEN.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The kernel prints the port as four upper-case hex digits, so 8080 becomes ":1F90".
  const std::string port = common::sprintf(":%04X", listener_->port());
  std::vector<std::string> addresses;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The heading line is split in the same way, but its fourth word is "st", so the state check
    // drops it.
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(port)) addresses.push_back(local);
  }
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], "0100007F" + port);
}

TEST_F(PprofTest, StopEndsTheServingCall) {
  listener_->stop();
  ASSERT_EQ(serving_.wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(serving_.get());
  listener_->stop();  // a second stop is harmless
  // port() keeps its value after a stop, so this connects to the old port and finds it closed.
  EXPECT_FALSE(get("/debug/pprof/"));
}

TEST(PprofListenerTest, StopBeforeServeMakesServeReturn) {
  PprofListener listener(0);
  ASSERT_TRUE(listener.start());
  // The accept loop has not begun, so this only raises the signal; the server is stopped later,
  // when serve() enters the loop and its task queue is created.
  listener.stop();
  auto serving = std::async(std::launch::async, [&] { return listener.serve(); });
  ASSERT_EQ(serving.wait_for(kGuard), std::future_status::ready);
  // serve() reports success whenever the stop was raised, whatever the accept loop returned.
  EXPECT_TRUE(serving.get());
  httplib::Client c("127.0.0.1", listener.port());
  EXPECT_FALSE(c.Get("/debug/pprof/")) << "the port is closed once serve() returned";
}

TEST(PprofListenerTest, StartFailsWhenThePortIsTaken) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening and not merely bound, because SO_REUSEADDR, which the listener sets, does not let a
  // second socket take an address that has an active listener on Linux.
  ASSERT_EQ(listen(sock, 1), 0);
  // The socket was bound with port 0, so the kernel chose the port and it has to be read back.
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int taken = ntohs(addr.sin_port);

  PprofListener listener(taken);
  const common::Status st = listener.start();
  // Closed before the assertions, since a failing ASSERT leaves the test at once.
  close(sock);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), common::sprintf("127.0.0.1:%d", taken))) << st.error().message();
  EXPECT_EQ(listener.port(), 0);
  // The failed start() left the port at 0, so serve() returns an error at once instead of blocking
  // this thread.
  EXPECT_FALSE(listener.serve()) << "serving without a bound port is an error";
}

TEST(ProcTextTest, TaskStateSurvivesOddNames) {
  struct Row {
    std::string name;
    std::string stat;
    std::optional<char> state;
  };
  // The state is the letter after the last closing parenthesis: in "78 (a) S (b)) D 1 2" the first
  // one would give S, but the name is "a) S (b)" and the state is D. A line without that
  // parenthesis, or with nothing after it, gives no state.
  const std::vector<Row> rows = {
      {"plain", "1234 (wardend) S 1 1234 1234 0 -1", 'S'},
      {"blank in name", "77 (CoreServer pp) R 1 2", 'R'},
      {"parenthesis in name", "78 (a) S (b)) D 1 2", 'D'},
      {"no closing parenthesis", "79 (broken S 1", std::nullopt},
      {"cut after the name", "80 (x)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(taskState(row.stat), row.state);
  }
  EXPECT_EQ(taskStateText('S'), "S (sleeping)");
  EXPECT_EQ(taskStateText('D'), "D (disk sleep)");
  EXPECT_EQ(taskStateText('?'), "?");
}

TEST(ProcTextTest, MemoryLinesAndWaitChannel) {
  const std::string status =
      "Name:\twardend\nVmPeak:\t  1000 kB\nThreads:\t5\nVmRSS:\t  200 kB\nRssAnon:\t  150 kB\nSigQ:\t0/1\n";
  // RssAnon is kept although it lacks the Vm prefix, and the lines keep their tabs and blanks.
  EXPECT_EQ(memoryLines(status), "VmPeak:\t  1000 kB\nVmRSS:\t  200 kB\nRssAnon:\t  150 kB\n");
  // A last line without a line break gets one, so text appended to the report starts on its own
  // line.
  EXPECT_EQ(memoryLines("VmSize:\t 5 kB"), "VmSize:\t 5 kB\n");
  EXPECT_EQ(wchanText("0"), "-");
  EXPECT_EQ(wchanText(""), "-");
  EXPECT_EQ(wchanText("do_epoll_wait\n"), "do_epoll_wait");
}

}  // namespace
}  // namespace wardend::pprof
