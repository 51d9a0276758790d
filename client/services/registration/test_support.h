// Pieces shared by the registration and network-list tests: running a task
// to its end on a QCoreApplication, a fake sign-in client, and a loopback
// stand-in for the registration API. Test thread only.
#pragma once

#include <httplib.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/services/auth/auth_client.h"
#include "client/utils/app_error.h"
#include "test_support/qt/qt_app.h"
#include "test_support/qt/task_wait.h"

namespace app::testing {

// Runs the task on the event loop until it ends; its failure is raised here.
template <class T>
T run(QCoro::Task<T> task) {
  test_support::coreApp();
  return test_support::wait(std::move(task), 20'000);
}

inline void run(QCoro::Task<> task) {
  test_support::coreApp();
  test_support::wait(std::move(task), 20'000);
}

// Runs queued events for a while, so tasks started without waiting finish.
inline void settle(int ms = 300) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Signed in with the access token "test-access-token" for an hour.
class FakeAuthClient : public AuthClient {
 public:
  FakeAuthClient() {
    credentials.accessToken = "test-access-token";
    credentials.expiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  }
  std::optional<std::string> currentAccessToken() const override { return access_token; }
  QCoro::Task<AuthCredentials> getCredentials() override {
    ++credential_reads;
    if (credentials_error) throw AppError(*credentials_error);
    // A copy spelled out: GCC 12 moves from a member named in co_return.
    AuthCredentials copy = credentials;
    co_return copy;
  }

  std::optional<std::string> access_token = "test-access-token";
  AuthCredentials credentials;
  std::optional<std::string> credentials_error;
  int credential_reads = 0;
};

// The registration API on 127.0.0.1 at a free port. Answers come from a
// table of "METHOD path" keys; unknown requests get 404. Every request is
// recorded.
class FakeRegistrationServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string body;
  };

  FakeRegistrationServer() {
    server_.set_logger([](const httplib::Request&, const httplib::Response&) {});
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::scoped_lock lock(mu_);
      // The target as sent, before any percent-decoding.
      requests_.push_back(Request{req.method, req.target, req.get_header_value("Authorization"),
                                  req.get_header_value("Content-Type"), req.body});
      auto it = answers_.find(req.method + " " + req.target);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      Answer answer = it->second.size() > 1 ? takeFirst(it->second) : it->second.front();
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Delete(".*", handler);
    server_.Put(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake registration server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeRegistrationServer() {
    server_.stop();
    thread_.join();
  }

  // Answers for "METHOD path", used in turn; the last one repeats.
  void answer(const std::string& key, std::vector<Answer> answers) {
    std::scoped_lock lock(mu_);
    answers_[key] = std::move(answers);
  }
  void answer(const std::string& key, Answer answer) { this->answer(key, std::vector<Answer>{std::move(answer)}); }

  std::vector<Request> requests() const {
    std::scoped_lock lock(mu_);
    return requests_;
  }
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  // The audience of a deployment served here.
  std::string audience() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static Answer takeFirst(std::vector<Answer>& answers) {
    Answer first = answers.front();
    answers.erase(answers.begin());
    return first;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::vector<Request> requests_;
};

}  // namespace app::testing
