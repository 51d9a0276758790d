// The stand-in diagnostics tool under test: a folder of its own with the
// steps it is to run, the files those steps print, gates the test opens,
// and the environment that points the stand-in (and the screen's output
// folder) there. Test thread only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace app::testing {

class StandIn {
 public:
  StandIn() {
    environment_.insert("HX_STAND_IN_DIR", dir_.path());
    environment_.insert("TMPDIR", temporary());
  }

  static QString program() { return QString::fromUtf8(STAND_IN_PROGRAM); }

  // Adds "<verb> <argument>" to the steps.
  StandIn& step(const std::string& verb, const std::string& argument = {}) {
    steps_ += verb;
    if (!argument.empty()) steps_ += " " + argument;
    steps_ += "\n";
    write("steps", steps_);
    return *this;
  }
  StandIn& err(const std::string& bytes) { return print("stderr", bytes); }
  StandIn& out(const std::string& bytes) { return print("stdout", bytes); }
  StandIn& exitWith(int code) { return step("exit", std::to_string(code)); }
  // The stand-in waits here until `open(name)`.
  StandIn& gate(const std::string& name) {
    const std::string path = file(name);
    ::mkfifo(path.c_str(), 0600);
    return step("gate", name);
  }

  // Lets the stand-in past the gate; false when it did not reach it within
  // ten seconds.
  bool open(const std::string& name) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      // Without a reader waiting the open fails at once (ENXIO).
      const int fd = ::open(file(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The arguments the stand-in was started with; empty before it ran.
  std::vector<std::string> arguments() const {
    std::ifstream in(file("args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  const QProcessEnvironment& environment() const { return environment_; }
  QString temporary() const { return dir_.path() + "/tmp"; }
  std::string file(const std::string& name) const { return (dir_.path() + "/").toStdString() + name; }

 private:
  StandIn& print(const std::string& verb, const std::string& bytes) {
    const std::string name = verb + "-" + std::to_string(++files_);
    write(name, bytes);
    return step(verb, name);
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
  }

  QTemporaryDir dir_;
  QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
  std::string steps_;
  int files_ = 0;
};

}  // namespace app::testing
