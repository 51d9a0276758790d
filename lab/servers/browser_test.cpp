/*
 * Drives browse() against live servers on the loopback address. The fixture runs an HTTPS server
 * that offers the identity server's routes plus a few that redirect or fail, and CallbackListener
 * plays the client that a sign-in returns to. The sign-in test crosses both, from HTTPS to plain
 * HTTP; the others use the small routes to probe the hop limit and the refusals.
 */
#include "lab/servers/browser.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lab/servers/identity_server.h"
#include "lab/servers/pkce.h"
#include "lab/servers/test_support.h"
#include "lab/servers/url.h"

namespace lab {
namespace {

// A plain-HTTP loopback listener standing in for the client's callback.
class CallbackListener {
 public:
  CallbackListener() {
    server_.Get("/callback", [this](const httplib::Request& request, httplib::Response& response) {
      // The handler runs on one of the server's threads while the test reads query_ from its own,
      // so both sides take the lock.
      std::scoped_lock lock(mutex_);
      query_ = request.params;
      response.set_content("<title>Done</title>", "text/html");
    });
    // Binding comes before the thread starts, so the port is known when the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the listening thread to come up, for 5000 naps of a millisecond at most.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CallbackListener() {
    // stop() makes the listening call return; without it join() would wait for ever. Both happen
    // before the members that the handler uses are destroyed.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  httplib::Params query() {
    std::scoped_lock lock(mutex_);
    return query_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  httplib::Params query_;
};

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest()
      : tls_(testing::makeLoopbackTls(dir_.path())),
        server_(tls_, [this](httplib::Server& server) {
          // /hop/N redirects N times, so it takes N + 1 requests to arrive. Its locations are
          // relative, which exercises the case where browse() adds the origin.
          server.Get("/hop/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            const int left = std::stoi(request.matches[1]);
            if (left == 0) {
              response.set_content("arrived", "text/plain");
            } else {
              response.set_redirect("/hop/" + std::to_string(left - 1), 302);
            }
          });
          server.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
          server.Get("/to-lan", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://192.0.2.1/", 302);
          });
          identity_.attach(server);
        }) {}

  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  // The order matters, as members are initialised in order of declaration: tls_ needs the folder,
  // and server_ needs tls_ and an identity_ to attach. Destruction runs backwards, so server_ goes
  // first.
  testing::TempDir dir_;
  testing::TlsFiles tls_;
  IdentityServer identity_{IdentitySettings{}, *SigningKey::generate()};
  testing::RunningServer server_;
};

TEST_F(BrowserTest, SignInReachesTheLoopbackCallbackWithCodeAndState) {
  CallbackListener callback;
  const std::string redirect = "http://127.0.0.1:" + std::to_string(callback.port()) + "/callback";
  const std::string verifier(64, 'v');
  const std::string url = base() + "/authorize?response_type=code&client_id=hxLabClient000000000000000000000" +
                          "&redirect_uri=" + encodeQueryValue(redirect) +
                          "&audience=" + encodeQueryValue("https://198.51.100.82") +
                          "&scope=openid%20offline_access&prompt=login&state=s-42&code_challenge=" +
                          s256Challenge(verifier) + "&code_challenge_method=S256";
  std::vector<std::string> trace;
  const auto status = browse(url, {tls_.ca, 10, [&](const std::string& line) { trace.push_back(line); }});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 200);
  const auto query = callback.query();
  // Has to stop the test on failure, because the last loop dereferences find("code").
  ASSERT_EQ(query.count("code"), 1u);
  EXPECT_EQ(query.find("state")->second, "s-42");
  // One line for the authorize request and one for the callback.
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "GET " + base() + "/authorize -> 302");
  // The trace never shows the code.
  for (const std::string& line : trace) EXPECT_EQ(line.find(query.find("code")->second), std::string::npos);
}

TEST_F(BrowserTest, FollowsAtMostTheHopLimit) {
  // Exactly three redirects fit the limit of 3, and the fourth in the next line does not.
  // value_or(0) turns a failure into a status that matches no expectation.
  EXPECT_EQ(browse(base() + "/hop/3", {tls_.ca, 3, nullptr}).value_or(0), 200);
  EXPECT_FALSE(browse(base() + "/hop/4", {tls_.ca, 3, nullptr}));
  EXPECT_EQ(browse(base() + "/missing", {tls_.ca, 3, nullptr}).value_or(0), 404);
}

TEST_F(BrowserTest, RefusesUntrustedServersAndPlainHttpBeyondLoopback) {
  // A separate folder keeps these files from overwriting those the running server was given.
  testing::TempDir other;
  const auto stranger = testing::makeLoopbackTls(other.path());
  EXPECT_FALSE(browse(base() + "/hop/0", {stranger.ca, 3, nullptr}));
  EXPECT_FALSE(browse(base() + "/hop/0", {"", 3, nullptr}));
  // Refused before any connection is tried.
  const auto lan = browse(base() + "/to-lan", {tls_.ca, 3, nullptr});
  // The HTTPS request itself succeeds; the refusal comes when the next turn looks at the
  // redirect's target.
  ASSERT_FALSE(lan);
  EXPECT_TRUE(lan.error().is(common::ErrorKind::kPermission));
  // Fails while the start URL is parsed, before the first turn of the loop.
  EXPECT_FALSE(browse("ftp://127.0.0.1/", {tls_.ca, 3, nullptr}));
}

}  // namespace
}  // namespace lab
