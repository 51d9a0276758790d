// The lab's outside services from the client's namespace: lab-browser signs
// in at the identity server and lands on a loopback callback there, the code
// is exchanged for tokens, and the registration server signs a certificate
// for the token's holder.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "lab/servers/pkce.h"
#include "lab/servers/run_program.h"
#include "lab/servers/url.h"
#include "test_support/file_contents.h"
#include "test_support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kClientId = "hxLabClient000000000000000000000";
constexpr const char* kIdentity = "https://198.51.100.81";
constexpr const char* kAudience = "https://198.51.100.82";

using test_support::readFile;

// Runs `work` on a thread that has entered the namespace's network, so the
// sockets it makes live there; the namespace is left with the thread.
template <class T>
T inNamespace(const std::string& name, std::function<T()> work) {
  // setns() moves just the calling thread, so the rest of the test stays in its own network. The
  // task carries an exception from this thread to the caller, where get() throws it again.
  std::packaged_task<T()> task([&] {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name);
    close(fd);
    return work();
  });
  auto result = task.get_future();
  // Joined at once, because the task holds references to this function's arguments.
  std::thread(std::move(task)).join();
  return result.get();
}

class LabSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves lab_up_ false, so TearDown(), which still runs, does not call the script.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: builds the lab's network namespaces";
    lab_dir_ = scratch_ + "/lab";
    lab_env_ = "HX_LAB_DIR=" + lab_dir_ + " HX_LAB_BIN=" + HX_BIN_DIR + " ";
    // The result is ignored, as there may be nothing to take down.
    lab("down");
    ASSERT_EQ(lab("up"), 0) << "lab.sh up failed:\n" << readFile(scratch_ + "/lab.out");
    lab_up_ = true;
  }

  void TearDown() override {
    callback_.reset();
    if (lab_up_) lab("down");
  }

  int lab(const std::string& verb) {
    // The settings go in front of the command as shell variables. The result is the raw wait
    // status, so 0 means success but an exit status of 1 comes back as 256. Output is appended to
    // lab.out, which SetUp() prints when "up" fails.
    return std::system((lab_env_ + "bash " + HX_LAB_SCRIPT + " " + verb + " >>" + scratch_ + "/lab.out 2>&1").c_str());
  }

  std::string tlsCa() const { return lab_dir_ + "/tls/ca.pem"; }

  // Starts the client's loopback callback listener inside hx-client.
  void startCallback() {
    callback_ = std::make_unique<httplib::Server>();
    callback_->Get("/callback", [this](const httplib::Request& request, httplib::Response& response) {
      // Handlers run on the server's threads, while the test reads query_ from its own.
      std::scoped_lock lock(mutex_);
      query_ = request.params;
      response.set_content("<title>Done</title>Authentication complete.", "text/html; charset=utf-8");
    });
    // A socket stays in the namespace it was made in. Binding there puts the port on the client's
    // own loopback, and the listener thread below can serve it without entering the namespace.
    port_ = inNamespace<int>("hx-client", [this] { return callback_->bind_to_any_port("127.0.0.1"); });
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { callback_->listen_after_bind(); });
    // Waits about five seconds at most. stop() has no effect on a server that is not running yet,
    // and the join in stopCallback() would then wait for a loop nobody ended.
    for (int i = 0; i < 5000 && !callback_->is_running(); ++i) std::this_thread::sleep_for(1ms);
  }

  void stopCallback() {
    if (!callback_) return;
    callback_->stop();
    listener_.join();
  }

  // The client connects when a request is sent, not when it is made, so that request has to be
  // sent inside inNamespace(). The server's certificate must chain to the lab's TLS CA.
  std::unique_ptr<httplib::SSLClient> labClient(const std::string& host) const {
    auto client = std::make_unique<httplib::SSLClient>(host, 443);
    client->set_ca_cert_path(tlsCa().c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(10s);
    client->set_read_timeout(20s);
    return client;
  }

  // Must stay ahead of scratch_, which is initialised from it.
  test_support::TempDir temp_{"hx-lab-sign-in"};
  const std::string scratch_ = temp_.path();
  std::string lab_dir_;
  std::string lab_env_;
  bool lab_up_ = false;
  std::unique_ptr<httplib::Server> callback_;
  std::thread listener_;
  int port_ = -1;
  std::mutex mutex_;
  httplib::Params query_;
};

TEST_F(LabSignInTest, BrowserSignInFromTheClientGivesACodeThatBuysACertificate) {
  // Parsing without exceptions gives a discarded value for bad JSON, so the next check fails and
  // shows the file's text.
  const auto deployment = nlohmann::json::parse(readFile(lab_dir_ + "/deployment.json"), nullptr, false);
  ASSERT_TRUE(deployment.is_object()) << readFile(lab_dir_ + "/deployment.json");
  EXPECT_EQ(deployment["production"]["auth0Domain"], "198.51.100.81");
  EXPECT_EQ(deployment["staging"]["auth0ClientId"], kClientId);
  EXPECT_EQ(deployment["extraCaFile"], tlsCa());

  startCallback();
  // A failed ASSERT in startCallback() returns from that function alone, so the test has to stop
  // itself.
  if (HasFatalFailure()) return;
  // Sent both to /authorize and with the token request, where it must match what the code was
  // issued for.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port_) + "/callback";
  // 45 characters; PKCE asks for at least 43. The browser carries just its S256 hash, and the
  // verifier itself goes out with the token request.
  const std::string verifier = "e2e-verifier-0123456789-0123456789-0123456789";
  const std::string url = std::string(kIdentity) + "/authorize?response_type=code&client_id=" + kClientId +
                          "&redirect_uri=" + lab::encodeQueryValue(redirect) +
                          "&audience=" + lab::encodeQueryValue(kAudience) +
                          "&scope=" + lab::encodeQueryValue("openid profile email offline_access") +
                          "&prompt=login&state=e2e-state&code_challenge=" + lab::s256Challenge(verifier) +
                          "&code_challenge_method=S256";
  // The browser is a process of its own, so "ip netns exec" places it in the namespace instead of
  // inNamespace(). It finds the CA through the environment.
  const auto browser = lab::runProgram({"ip", "netns", "exec", "hx-client", "env", "HX_LAB_TLS_CA=" + tlsCa(),
                                        std::string(HX_BIN_DIR) + "/lab-browser", url},
                                       60s);
  // Comes before the checks, so that a failing one cannot leave the listener thread unjoined,
  // which would end the whole test program.
  stopCallback();
  ASSERT_TRUE(browser) << browser.error().message();
  // Zero means that the last answer after the redirects was 2xx.
  ASSERT_EQ(browser->exit_code, 0) << browser->err;
  httplib::Params query;
  {
    std::scoped_lock lock(mutex_);
    query = query_;
  }
  // The token request below reads the code through find() and relies on this check.
  ASSERT_EQ(query.count("code"), 1u) << browser->err;
  EXPECT_EQ(query.find("state")->second, "e2e-state");

  const auto tokens = inNamespace<nlohmann::json>("hx-client", [&] {
    const auto answer = labClient("198.51.100.81")
                            ->Post("/oauth/token", httplib::Params{{"grant_type", "authorization_code"},
                                                                   {"client_id", kClientId},
                                                                   {"code", query.find("code")->second},
                                                                   {"redirect_uri", redirect},
                                                                   {"audience", kAudience},
                                                                   {"code_verifier", verifier}});
    // No answer, or any status but 200, becomes a null value, which fails the check for
    // access_token below.
    return answer && answer->status == 200 ? nlohmann::json::parse(answer->body) : nlohmann::json();
  });
  ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();

  const std::string key_stem = scratch_ + "/device";
  const auto keygen = lab::runProgram(
      {std::string(HX_BIN_DIR) + "/nebula-cert", "keygen", "-out-key", key_stem + ".key", "-out-pub", key_stem + ".pub"},
      30s);
  ASSERT_TRUE(keygen && keygen->exit_code == 0);
  // The subject is that of the lab's one user, and only the public half of the key pair is sent.
  const nlohmann::json request = {
      {"auth0_sub", "lab|hx-user"}, {"device_id", "hx-client_e2e"}, {"public_key", readFile(key_stem + ".pub")}};
  const auto created = inNamespace<std::pair<int, std::string>>("hx-client", [&] {
    auto client = labClient("198.51.100.82");
    client->set_bearer_token_auth(tokens["access_token"].get<std::string>().c_str());
    // The path names the same four parts as the default permission, halcyra:hx_lab:client:create.
    const auto answer =
        client->Post("/access/v1/registration/halcyra/hx_lab/client/create", request.dump(), "application/json");
    // Status 0 stands for no answer at all.
    return answer ? std::make_pair(answer->status, answer->body) : std::make_pair(0, std::string());
  });
  ASSERT_EQ(created.first, 200) << created.second;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // nebula-cert reads it.
  std::ofstream(scratch_ + "/device.crt") << nlohmann::json::parse(created.second)["pki"]["cert"].get<std::string>();
  // Checks against the overlay's CA in pki, which is a different file from the TLS CA that the
  // HTTPS clients use.
  const auto verify = lab::runProgram({std::string(HX_BIN_DIR) + "/nebula-cert", "verify", "-ca",
                                       lab_dir_ + "/pki/ca.crt", "-crt", scratch_ + "/device.crt"},
                                      30s);
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->exit_code, 0) << verify->err;
}

}  // namespace
