// Stands in for vantri-diagnostics in the diagnostics screen's tests and
// benchmark. It writes its arguments, one per line, to "args" in the folder
// named by HX_STAND_IN_DIR, then runs the steps of the file "steps" there,
// one a line:
//   stderr <file>        the file's bytes on the error stream
//   stdout <file>        the file's bytes on the output stream
//   flood <count> <rate> that many progress lines on the error stream, paced
//                        at <rate> lines a second (0: at once)
//   stderr_fill <bytes>  that many "x" on the error stream, no line end
//   stdout_fill <bytes>  that many "x" on the output stream
//   gate <fifo>          waits until the FIFO's writer closes it (a minute
//                        at most: then the stand-in ends by SIGALRM)
//   sleep <ms>           a pause, at most one minute
//   exit <code>          ends with that code
//   abort                ends by SIGABRT
// Without an exit step it ends with 0.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "common/posix_file.h"

namespace {

constexpr long long kLongestSleepMs = 60'000;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reader that went away ends that output; the steps go on.
void writeAll(int fd, const std::string& bytes) { (void)common::writeAll(fd, bytes, {}); }

void fill(int fd, long long count) {
  const std::string block(64 * 1024, 'x');
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(block.size())));
    writeAll(fd, block.substr(0, n));
    count -= static_cast<long long>(n);
  }
}

// Lines of the tool's progress form: every tenth a failed collector, every
// seventh a finished one, the others a start.
void flood(long long count, long long perSecond) {
  const auto start = std::chrono::steady_clock::now();
  std::string batch;
  for (long long i = 0; i < count; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "[09:15:02.%03d] ", static_cast<int>(i % 1000));
    const std::string name = "collector-" + std::to_string(i);
    batch += time;
    batch += i % 10 == 9  ? "FAIL   " + name + " (12ms) - timed out"
             : i % 7 == 6 ? "done   " + name + " (250ms)"
                          : "start  " + name;
    batch.push_back('\n');
    if (perSecond <= 0) {
      if (batch.size() >= 16 * 1024) {
        writeAll(2, batch);
        batch.clear();
      }
      continue;
    }
    writeAll(2, batch);
    batch.clear();
    std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1'000'000 / perSecond));
  }
  writeAll(2, batch);
}

// A test that never opens the gate must not leave the stand-in behind
// forever: the alarm ends it after a minute.
void waitForGate(const std::string& fifo) {
  ::alarm(60);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
  ::alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* folderVariable = std::getenv("HX_STAND_IN_DIR");
  if (folderVariable == nullptr) {
    std::fputs("diagnostics_stand_in: HX_STAND_IN_DIR is not set\n", stderr);
    return 70;
  }
  const std::string folder = folderVariable;
  {
    std::ofstream args(folder + "/args", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  }
  std::istringstream steps(readFile(folder + "/steps"));
  for (std::string line; std::getline(steps, line);) {
    std::istringstream step(line);
    std::string verb;
    std::string first;
    long long second = 0;
    step >> verb >> first >> second;
    if (verb == "stderr") {
      writeAll(2, readFile(folder + "/" + first));
    } else if (verb == "stdout") {
      writeAll(1, readFile(folder + "/" + first));
    } else if (verb == "flood") {
      flood(std::atoll(first.c_str()), second);
    } else if (verb == "stderr_fill") {
      fill(2, std::atoll(first.c_str()));
    } else if (verb == "stdout_fill") {
      fill(1, std::atoll(first.c_str()));
    } else if (verb == "gate") {
      waitForGate(folder + "/" + first);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(std::atoll(first.c_str()), 0LL, kLongestSleepMs)));
    } else if (verb == "exit") {
      return std::atoi(first.c_str());
    } else if (verb == "abort") {
      std::signal(SIGABRT, SIG_DFL);
      std::raise(SIGABRT);
    }
  }
  return 0;
}
