// Drives the lab world for end-to-end tests and benchmarks: the lab's
// namespaces in a scratch folder of their own, the real wardend inside
// hx-client, and a pipe client that reads its updates with bounded waits.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/ipc/pipe.h"
#include "test_support/file_contents.h"

namespace lab {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr const char* kLighthouseOverlay = "10.42.0.1";
inline constexpr const char* kExitOverlay = "10.42.0.20";
inline constexpr const char* kLighthousePublic = "203.0.113.10";
inline constexpr const char* kExitPublic = "203.0.113.20";
inline constexpr const char* kClientTunnelAddress = "10.42.0.17/16";
inline constexpr const char* kClientLan = "192.0.2.10";
inline constexpr const char* kOriginalResolvConf = "# the user's own\nnameserver 192.0.2.53\n";

using test_support::readFile;
// A command run inside hx-client; what it prints.
std::string inClient(const std::string& command);
// The links of hx-client whose IPv6 the service blocks, sorted and joined
// with blanks; empty when there is no block.
std::string ipv6BlockedInClient();
// The address the web host says it sees when hx-client asks it (bounded by
// a time-out); empty when it does not answer.
std::string webHostSees();
// The IPv4 address a DNS server in the client's namespace gives for a name,
// or empty. One question, a few tries, each bounded by a second.
std::string resolveInClient(const std::string& server, const std::string& name);

// A pipe client whose reads are bounded: a thread collects the updates.
class LabClient {
 public:
  explicit LabClient(std::shared_ptr<wardend::ipc::Conn> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] {
      for (;;) {
        std::string message;
        if (!conn_->readMessage(message).has_value() || message.empty()) break;
        std::lock_guard lock(mutex_);
        updates_.push_back(nlohmann::json::parse(message, nullptr, false));
        arrived_.notify_all();
      }
      std::lock_guard lock(mutex_);
      closed_ = true;
      arrived_.notify_all();
    });
  }
  ~LabClient() {
    conn_->close();
    reader_.join();
  }

  bool send(const nlohmann::json& request) { return conn_->writeMessage(request.dump(), 5000ms).has_value(); }

  // The data of the next update of the type, or empty when none came in time.
  std::string next(const std::string& type, std::chrono::seconds within = 30s) {
    const auto deadline = Clock::now() + within;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!updates_.empty()) {
        nlohmann::json update = std::move(updates_.front());
        updates_.pop_front();
        if (update.is_object() && update.value("updateType", "") == type) return update.value("data", "");
      }
      if (closed_ || !arrived_.wait_until(lock, deadline, [this] { return !updates_.empty() || closed_; })) {
        return "";
      }
    }
  }

  // Asks for a full state report and returns the data of each wanted type,
  // in whatever order the report sends them.
  std::map<std::string, std::string> report(const std::vector<std::string>& types,
                                            std::chrono::seconds within = 30s) {
    std::map<std::string, std::string> found;
    if (!send({{"action", "vpn.requestCurrentState"}})) return found;
    const auto deadline = Clock::now() + within;
    std::unique_lock lock(mutex_);
    while (found.size() < types.size()) {
      if (updates_.empty() &&
          !arrived_.wait_until(lock, deadline, [this] { return !updates_.empty() || closed_; })) {
        break;
      }
      if (updates_.empty()) break;
      const nlohmann::json update = std::move(updates_.front());
      updates_.pop_front();
      if (!update.is_object()) continue;
      const std::string type = update.value("updateType", "");
      if (std::find(types.begin(), types.end(), type) != types.end()) found[type] = update.value("data", "");
    }
    return found;
  }

  // Reads states until `wanted` or another final state; returns the last one read.
  std::string stateUntil(const std::string& wanted, std::chrono::seconds within = 60s) {
    const auto deadline = Clock::now() + within;
    std::string state;
    while (Clock::now() < deadline) {
      state = next("currentState", std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()) + 1s);
      if (state.empty() || state == wanted) return state;
    }
    return state;
  }

 private:
  std::shared_ptr<wardend::ipc::Conn> conn_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> updates_;
  bool closed_ = false;
};

class LabWorld {
 public:
  // `bin`: the build's program folder; `script`: lab.sh.
  LabWorld(std::string bin, std::string script);
  ~LabWorld();
  LabWorld(const LabWorld&) = delete;
  LabWorld& operator=(const LabWorld&) = delete;

  // Makes the scratch folder and brings the lab up; an error text, or empty.
  std::string up();
  // Stops wardend, takes the lab down and removes the scratch folder.
  void down();

  // Starts wardend in hx-client and connects a client once the start-up
  // reconcile has settled; an error text, or empty.
  std::string startWardend();
  void stopWardend();
  // As a crash would: no teardown runs.
  void killWardend();
  pid_t wardendPid() const { return wardend_; }
  LabClient& client() { return *client_; }
  void dropClient() { client_.reset(); }

  const std::string& scratch() const { return scratch_; }
  const std::string& labDir() const { return lab_dir_; }
  std::string resolvConf() const { return scratch_ + "/resolv.conf"; }
  std::string pipePath() const { return scratch_ + "/supervisor.sock"; }
  // The console output of the latest start of wardend.
  std::string wardendLog() const;
  // Every log the service and its Nebula runs wrote.
  std::vector<std::string> logFiles() const;

  // The configuration the client would generate for the lab network; extra
  // lines go under "logging".
  std::string nebulaConfig(bool exitNode, const std::string& extraLogging = "") const;
  nlohmann::json connectRequest(bool exitNode, const std::vector<std::string>& splitTunnel,
                                const std::string& extraLogging = "") const;

  // A second link from hx-client to the router (lan1, 198.51.100.130/25 via
  // .129), not yet the default route; an error text, or empty.
  std::string addSecondUplink() const;

  std::string routes() const;
  // The pids of Nebula processes inside hx-client, each followed by a blank.
  std::string nebulaInClient() const;

 private:
  int lab(const std::string& verb) const;

  std::string bin_;
  std::string script_;
  std::string scratch_;
  std::string lab_dir_;
  bool lab_up_ = false;
  int wardend_runs_ = 0;
  pid_t wardend_ = -1;
  std::unique_ptr<LabClient> client_;
};

}  // namespace lab
