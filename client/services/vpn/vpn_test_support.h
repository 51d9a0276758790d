// Shared pieces of the client's tests: one QCoreApplication, event pumping,
// the client log captured in a file, and a fake supervisor link. Test thread
// only.
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/services/vpn/platform_call.h"
#include "client/services/vpn/supervisor_comms.h"
#include "client/utils/ui_logging.h"
#include "test_support/qt/task_wait.h"

namespace app::testing {

// Runs the queued events, broadcast deliveries included, until none is left.
inline void pumpEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The client log, written to a file of the test's own while it lives.
class LogCapture {
 public:
  LogCapture() { UiLogging::init({"--logfile=" + path()}); }
  ~LogCapture() { UiLogging::close(); }

  std::vector<std::string> lines() const {
    std::ifstream in(path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t count(const std::string& text) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }

 private:
  std::string path() const { return (dir_.path() + "/client.log").toStdString(); }
  QTemporaryDir dir_;
};

// Records the commands it is given and delivers the messages a test pushes.
class FakeSupervisorComms final : public SupervisorComms {
 public:
  QCoro::Task<> init() override {
    ++inits;
    if (init_error) throw PlatformException(*init_error, "fake failure");
    co_return;
  }
  QCoro::Task<> startListening() override { co_return; }
  void stopListening() override {}
  QCoro::Task<bool> isConnected() override { co_return true; }
  QCoro::Task<> sendCommand(nlohmann::ordered_json command) override {
    if (send_error) throw PlatformException(*send_error, "fake failure");
    commands.push_back(command.dump());
    co_return;
  }
  const Broadcast<std::string>& messageStream() const override { return messages_; }
  const Broadcast<nlohmann::json>& jsonMessageStream() const override { return json_; }

  void push(nlohmann::json message) { json_.add(std::move(message)); }
  void pushUpdate(const std::string& type, std::optional<nlohmann::json> data) {
    nlohmann::json message = {{"source", "supervisor"}, {"updateType", type}};
    if (data) message["data"] = *data;
    push(std::move(message));
  }

  int inits = 0;
  std::optional<std::string> init_error;
  std::optional<std::string> send_error;
  std::vector<std::string> commands;

 private:
  Broadcast<std::string> messages_;
  Broadcast<nlohmann::json> json_;
};

// Collects what a broadcast delivers while the collector lives.
template <class T>
class Collector {
 public:
  explicit Collector(const Broadcast<T>& stream)
      : subscription_(
            stream.listen([this](const T& v) { values.push_back(v); }, [this](std::exception_ptr) { ++errors; })) {}
  std::vector<T> values;
  int errors = 0;

 private:
  Subscription subscription_;
};

}  // namespace app::testing
