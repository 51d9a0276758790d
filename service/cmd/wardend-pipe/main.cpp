// A small client of the service pipe for people and scripts: sends requests
// and prints the status updates that come back, one JSON object per line.
//
//   wardend-pipe --request '{"action":"vpn.requestCurrentState"}' --count 7
//   wardend-pipe --listen --seconds 30
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/stop_signal.h"
#include "service/ipc/pipe.h"

namespace {

using namespace std::chrono;

int run(int argc, char** argv) {
  CLI::App app{"Talk to the Halcyra Access supervisor service over its pipe."};
  std::string path = wardend::ipc::defaultPipePath();
  std::vector<std::string> requests;
  int count = 0;
  double seconds = 0;
  bool listen = false;
  app.add_option("--pipe", path, "socket path of the service pipe");
  app.add_option("--request", requests, "a JSON request to send (repeatable, sent in order)");
  app.add_option("--count", count, "stop after this many status updates (0: no limit)");
  app.add_option("--seconds", seconds, "stop reading after this many seconds (0: no limit)");
  app.add_flag("--listen", listen, "keep reading updates after the requests");
  CLI11_PARSE(app, argc, argv);

  auto conn = wardend::ipc::Dial(path, milliseconds(5000));
  if (!conn) {
    std::cerr << "wardend-pipe: " << conn.error().message() << "\n";
    return 1;
  }
  for (const auto& request : requests) {
    // The service decodes a stream, so a request larger than one message may
    // go as several.
    auto sent = wardend::ipc::writeChunked(**conn, request, 60000, milliseconds(5000));
    if (!sent) {
      std::cerr << "wardend-pipe: send: " << sent.error().message() << "\n";
      return 1;
    }
  }
  if (requests.empty() && !listen) return 0;

  // A time limit closes the connection, which wakes the blocked read.
  common::StopSignal done;
  std::jthread limit;
  if (seconds > 0) {
    limit = std::jthread([&] {
      if (!done.waitFor(duration<double>(seconds))) (**conn).close();
    });
  }
  int received = 0;
  std::string message;
  while (count == 0 || received < count) {
    auto read = (**conn).readMessage(message);
    if (!read || message.empty()) break;  // closed by the service or by the time limit
    std::cout << message << std::endl;
    ++received;
  }
  done.raise();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
