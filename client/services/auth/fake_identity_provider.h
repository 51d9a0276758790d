// A stand-in for the identity provider on a loopback port: the token
// endpoint answers with what the test sets and records each form it gets;
// the fake browser records the addresses it is sent to and fetches the
// callback on its own thread, like a browser would. Test thread only, but
// for the server's and the browser's own threads.
#pragma once

#include <httplib.h>

#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app::testing {

using Form = std::map<std::string, std::string>;

class FakeTokenEndpoint {
 public:
  FakeTokenEndpoint() {
    server_.Post("/oauth/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::scoped_lock lock(mu_);
      Form form;
      for (const auto& [key, value] : request.params) form[key] = value;
      forms_.push_back(std::move(form));
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // Bound and listening once this returns; requests wait in the backlog
    // until the thread serves them.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the thread runs would be lost and the join would hang.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeTokenEndpoint() {
    server_.stop();
    thread_.join();
  }

  QUrl base() const { return QUrl(QString("http://127.0.0.1:%1").arg(port_)); }
  void answer(int status, std::string body) {
    std::scoped_lock lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Form> forms() const {
    std::scoped_lock lock(mu_);
    return forms_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  int status_ = 500;
  std::string body_ = "{}";
  std::vector<Form> forms_;
};

// What the browser is asked to open, and what it then fetches from the
// client's callback listener.
class FakeBrowser {
 public:
  // `visit` gives the paths ("/callback?...") to fetch, in order, for an
  // opened address.
  using Visits = std::function<std::vector<std::string>(const QUrl& opened)>;

  explicit FakeBrowser(Visits visits) : visits_(std::move(visits)) {}
  ~FakeBrowser() {
    for (auto& t : threads_) t.join();
  }

  void open(const QUrl& address) {
    opened.push_back(address);
    auto paths = visits_(address);
    threads_.emplace_back([this, paths] {
      for (const auto& path : paths) {
        httplib::Client client("127.0.0.1", 41415);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        auto result = client.Get(path);
        std::scoped_lock lock(mu_);
        pages_.push_back(result ? result->body : std::string("<no answer>"));
      }
    });
  }
  std::vector<std::string> pages() const {
    std::scoped_lock lock(mu_);
    return pages_;
  }

  std::vector<QUrl> opened;

 private:
  Visits visits_;
  std::vector<std::thread> threads_;
  mutable std::mutex mu_;
  std::vector<std::string> pages_;
};

inline std::string queryValue(const QUrl& url, const char* key) {
  return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

}  // namespace app::testing
