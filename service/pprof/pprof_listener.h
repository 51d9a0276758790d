// The service's diagnostic HTTP listener on 127.0.0.1 only. Under
// /debug/pprof/ it serves an index, the thread list ("goroutine", with
// ?debug=2 for details), heap statistics ("heap") and a CPU profile
// ("profile?seconds=N"). It never serves memory contents: the service holds
// private keys. It answers only a request whose one Host header is
// "localhost", "127.0.0.1" or "[::1]" with the bound port, so a web page
// cannot reach it by rebinding a name of its own to 127.0.0.1; any other
// request, one without Host included, gets an empty 421.
// start() and serve() belong to the one task that runs the listener; port()
// and stop() may be called from any task.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"

namespace wardend::pprof {

inline constexpr int kServicePort = 6060;
inline constexpr std::string_view kBasePath = "/debug/pprof/";

class PprofListener {
 public:
  // Port 0 takes an ephemeral port (see port()).
  explicit PprofListener(int port);
  // Stops the listener; serve() must have returned before destruction.
  ~PprofListener();
  PprofListener(const PprofListener&) = delete;
  PprofListener& operator=(const PprofListener&) = delete;

  // Binds 127.0.0.1:port; fails when the port cannot be had.
  [[nodiscard]] common::Status start();
  // The bound port once start() succeeded, else 0.
  int port() const;
  // Serves requests until stop(); fails only when the listening socket fails.
  [[nodiscard]] common::Status serve();
  // Idempotent; makes serve() return (also when it has not begun yet) and
  // ends a running CPU profile early.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wardend::pprof
