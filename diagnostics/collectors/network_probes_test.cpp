/*
 * Runs the probes against loopback servers and closed ports and compares the report text.
 * LoopbackListener supplies a port that connects but never answers, TricklingServer one that
 * answers too slowly, and httplib a working HTTP server. Server threads are joined before the
 * objects they use go away. Resolver files come from a temporary directory, and the two collectors
 * write to a RecordingWriter whose entries are then examined by name.
 */
#include "diagnostics/collectors/network_probes.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "diagnostics/collectors/testing_writer.h"
#include "test_support/temp_dir.h"

namespace diag::collectors {
namespace {

namespace fs = std::filesystem;

// A loopback TCP listener on a free port; accepts and closes.
class LoopbackListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads
  // back. Nothing in this class calls accept: the kernel completes connections into the backlog,
  // which is enough for a dial to succeed while the peer stays silent.
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 8);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  std::string port() const { return std::to_string(port_); }
  int fd() const { return fd_; }

 private:
  int fd_;
  int port_;
};

// A loopback server that answers its first client one byte every 200 ms:
// every read of the client's gets something, long before any per-read
// limit, and the whole answer takes far longer than the probe may.
class TricklingServer {
 public:
  explicit TricklingServer(std::string answer) : answer_(std::move(answer)) {
    // Started in the constructor body, when the listener and the answer that serve() reads are
    // already built.
    serving_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a serve() still blocked in accept4 because no client came; without it the
  // join could wait forever. The listener's descriptor is closed only afterwards, when the members
  // are destroyed.
  ~TricklingServer() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    serving_.join();
  }
  std::string port() const { return listener_.port(); }

 private:
  void serve() {
    const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    // Reached when the destructor shuts the listener down before a client has connected.
    if (client < 0) return;
    for (char c : answer_) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE would
      // end the test program.
      if (::send(client, &c, 1, MSG_NOSIGNAL) != 1) break;
      // The client hanging up ends the wait at once.
      pollfd p{client, POLLRDHUP, 0};
      // Zero means 200 ms passed without a hang-up, so the next byte is due. Only POLLRDHUP is
      // asked for, so the client's unread request does not cut the pause short.
      if (::poll(&p, 1, 200) != 0) break;
    }
    ::close(client);
  }

  LoopbackListener listener_;
  std::string answer_;
  std::thread serving_;
};

// The listener is destroyed on return, which leaves a port number that was free a moment ago and
// on which nothing listens, so a dial is refused.
std::string closedLoopbackPort() {
  LoopbackListener gone;
  return gone.port();
}

// Each call starts a new five-second limit, so one probe does not use up the time of the next.
Context bounded() { return Context::withTimeout(Context::background(), std::chrono::seconds(5)); }

TEST(NetworkProbesTest, TcpReports) {
  LoopbackListener listener;
  const std::string ok = tcpDialReport(bounded(), "127.0.0.1", listener.port());
  EXPECT_TRUE(ok.starts_with("TCP dial 127.0.0.1:" + listener.port() + "\n\nresult:  OK in ")) << ok;
  EXPECT_NE(ok.find("\nlocal:   127.0.0.1:"), std::string::npos) << ok;
  EXPECT_NE(ok.find("\nremote:  127.0.0.1:" + listener.port() + "\n"), std::string::npos) << ok;

  // The same call against a closed port must still return a report, with the reason in its error
  // line.
  const std::string refused = tcpDialReport(bounded(), "127.0.0.1", closedLoopbackPort());
  EXPECT_NE(refused.find("\n\nresult:  FAILED in "), std::string::npos) << refused;
  EXPECT_NE(refused.find("\nerror:   dial tcp 127.0.0.1:"), std::string::npos) << refused;
  EXPECT_NE(refused.find("connection refused"), std::string::npos) << refused;
}

TEST(NetworkProbesTest, DnsLookupOfLiteralAndExpiredContext) {
  const std::string ok = dnsLookupReport(bounded(), "127.0.0.1");
  EXPECT_TRUE(ok.starts_with("DNS lookup 127.0.0.1\n\nresult:  OK in ")) << ok;
  EXPECT_TRUE(ok.ends_with("\n  127.0.0.1\n")) << ok;

  // A zero timeout has passed before the lookup begins, so the report must name the deadline and
  // not an address.
  Context expired = Context::withTimeout(Context::background(), std::chrono::nanoseconds(0));
  const std::string late = dnsLookupReport(expired, "localhost");
  EXPECT_NE(late.find("error:   lookup localhost: context deadline exceeded"), std::string::npos) << late;
}

TEST(NetworkProbesTest, HttpGetReportsStatusHeadersAndBody) {
  httplib::Server server;
  server.Get("/connecttest.txt", [](const httplib::Request& req, httplib::Response& res) {
    // Sends the request's User-Agent back as a header, so the report itself shows what the probe
    // sent.
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_content("Microsoft Connect Test", "text/plain");
  });
  // Binding before the thread starts makes the port known here; the loop below then waits up to
  // about five seconds for the server to run.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string text = httpGetReport(bounded(), "127.0.0.1", std::to_string(port), "/connecttest.txt");
  // The report is complete by now, so the server is stopped and its thread joined before the
  // checks. Destroying a thread that is still joinable would end the program.
  server.stop();
  serving.join();
  EXPECT_TRUE(text.starts_with("HTTP GET http://127.0.0.1:" + std::to_string(port) + "/connecttest.txt\n\n"
                               "result:    OK in ")) << text;
  EXPECT_NE(text.find("\nstatus:    200 OK\nproto:     HTTP/1.1\nheaders:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  X-Seen-Agent: vantri-diagnostics\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\nbody (first 8 KiB):\nMicrosoft Connect Test")) << text;

  // The port is rejected by its text, so no server is needed.
  const std::string bad = httpGetReport(bounded(), "127.0.0.1", "http", "/");
  EXPECT_NE(bad.find("\n\nerror: invalid port \"http\"\n"), std::string::npos) << bad;
}

TEST(NetworkProbesTest, TlsHandshakeWithAPlainServerFails) {
  // The connection is made but no handshake bytes come back, so the one-second limit bounds the
  // test. The wording of the error is left open.
  LoopbackListener listener;
  const std::string text = tlsHandshakeReport(Context::withTimeout(Context::background(), std::chrono::seconds(1)),
                                              "127.0.0.1", listener.port());
  EXPECT_TRUE(text.starts_with("TLS handshake 127.0.0.1:" + listener.port() + "\n\nresult:  FAILED in ")) << text;
  EXPECT_NE(text.find("\nerror:   "), std::string::npos) << text;
}

// A peer that trickles its answer cannot stretch a probe past its context:
// both end with the deadline, however much keeps coming.
TEST(NetworkProbesTest, TricklingPeersEndWithTheDeadline) {
  // Forty bytes of head and a hundred of body take about 28 seconds at 200 ms a byte. Within the
  // 700 ms allowed, only about four bytes arrive, so not even the status line is complete.
  const std::string httpAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x');
  // A TLS record header announcing a long handshake message, then its bytes.
  const std::string tlsAnswer = std::string("\x16\x03\x03\x40\x00", 5) + std::string(200, '\x02');
  struct Row {
    const char* name;
    std::string answer;
    std::function<std::string(const Context&, const std::string& port)> probe;
    // The start of the error line, which shows the step that was interrupted; the deadline text is
    // checked separately at the end of the report.
    std::string want;
  };
  const Row rows[] = {
      {"HTTP GET", httpAnswer,
       [](const Context& c, const std::string& port) { return httpGetReport(c, "127.0.0.1", port, "/connecttest.txt"); },
       "\nerror:   Get \"http://127.0.0.1:"},
      {"TLS handshake", tlsAnswer,
       [](const Context& c, const std::string& port) { return tlsHandshakeReport(c, "127.0.0.1", port); },
       "\nerror:   tls: handshake: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, since one serves a single client and then ends its thread.
    TricklingServer server(row.answer);
    const std::string report =
        row.probe(Context::withTimeout(Context::background(), std::chrono::milliseconds(700)), server.port());
    EXPECT_NE(report.find("\n\nresult:  FAILED in "), std::string::npos) << report;
    EXPECT_NE(report.find(row.want), std::string::npos) << report;
    // The deadline must be the last thing named. A probe that restarted its limit with each byte
    // received would go on reading and miss this.
    EXPECT_TRUE(report.ends_with("context deadline exceeded\n")) << report;
  }
}

// An HTTP answer that moves on is followed, and the last one is reported.
TEST(NetworkProbesTest, HttpGetFollowsRedirects) {
  httplib::Server server;
  // The location has only a path, so the probe must return to the same host and port.
  server.Get("/connecttest.txt", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved"); });
  server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      // Both pieces are written in the first call, with lengths 8 and 6 that match the text, and
      // done() then ends the chunked body. The report must show them joined, without chunk sizes.
      if (offset == 0) {
        sink.write("chunked ", 8);
        sink.write("answer", 6);
      }
      sink.done();
      return true;
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string text = httpGetReport(bounded(), "127.0.0.1", std::to_string(port), "/connecttest.txt");
  server.stop();
  serving.join();
  // The status has to come from /moved; the redirect answer itself must not be what is reported.
  EXPECT_NE(text.find("\nstatus:    200 OK\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\nbody (first 8 KiB):\nchunked answer")) << text;
}

TEST(NetworkProbesTest, Names) {
  EXPECT_EQ(tlsVersionName(0x0303), "TLS 1.2");
  EXPECT_EQ(tlsVersionName(0x0304), "TLS 1.3");
  // A value outside the four named versions falls back to four hex digits, keeping the leading
  // zero.
  EXPECT_EQ(tlsVersionName(0x0300), "0x0300");
  EXPECT_EQ(sanitizeAddrForFilename("fe80::1%12"), "fe80--1_12");
}

TEST(NetworkProbesTest, DnsServersFromResolverFiles) {
  const test_support::TempDir temp("diag-resolv");
  const fs::path dir = temp.path();
  std::ofstream(dir / "a.conf") << "# comment\nnameserver 127.0.0.53\nsearch lan\nnameserver fe80:0::1%12\n"
                                   "nameserver not-an-address\n";
  std::ofstream(dir / "b.conf") << "nameserver 127.0.0.53\nnameserver ::1\n";
  // Covers a repeated server, an address that needs shortening, lines to skip and a file that does
  // not exist, which must not fail the call.
  auto servers = enumerateConfiguredDNSServers({(dir / "a.conf").string(), (dir / "b.conf").string(),
                                                (dir / "missing.conf").string()});
  ASSERT_TRUE(servers.has_value());
  // Byte order puts "1" before ":" and ":" before "f", whichever file a server came from.
  EXPECT_EQ(*servers, (std::vector<std::string>{"127.0.0.53", "::1", "fe80::1%12"}));

  Settings settings;
  // A missing file yields an empty list and no error, so the collector writes its single note and
  // runs no ping.
  settings.resolvConfFiles = {(dir / "none.conf").string()};
  RecordingWriter writer;
  ASSERT_TRUE(dnsServerPingCollector(settings)->Collect(bounded(), writer).has_value());
  EXPECT_EQ(writer.entries().at("network-tests/ping-dns-servers.txt"), "(no DNS servers configured on any adapter)\n");
}

// Every probe entry is written, aimed at loopback only.
TEST(NetworkProbesTest, ProbeCollectorWritesSevenEntries) {
  // Hosts are loopback literals and the web ports are closed. The port 53 dials may succeed or
  // fail, since only the presence of the entries is checked. The fixed names still say "google"
  // although webHost is 127.0.0.1.
  Settings s;
  s.pingTargetA = "127.0.0.1";
  s.pingTargetB = "127.0.0.2";
  s.webHost = "127.0.0.1";
  s.webPort = closedLoopbackPort();
  s.connectTestHost = "127.0.0.1";
  s.connectTestPort = closedLoopbackPort();
  RecordingWriter writer;
  ASSERT_TRUE(networkProbeCollector(s)->Collect(bounded(), writer).has_value());
  auto entries = writer.entries();
  for (const char* name : {"network-tests/tcp-127.0.0.1-53.txt", "network-tests/tcp-127.0.0.2-53.txt",
                           "network-tests/tcp-google-443.txt", "network-tests/tls-google-443.txt",
                           "network-tests/dns-lookup-google.txt", "network-tests/dns-lookup-msftconnecttest.txt",
                           "network-tests/http-msftconnecttest.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries.count(name), 1u);
  }
  // Together with the check of each name, this rules out an extra entry.
  EXPECT_EQ(entries.size(), 7u);
}

}  // namespace
}  // namespace diag::collectors
