// A one-shot signal raised once and watched by every loop of a server.
// Thread-safe. Waits wake as soon as it is raised (no polling).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace common {

class StopSignal {
 public:
  // True for the one call that raised it; later calls do nothing.
  bool raise() { return source_.request_stop(); }
  bool raised() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }

  // Waits until raised or until the time passes; true when raised.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, source_.get_token(), timeout, [] { return false; }) ||
           source_.stop_requested();
  }

  void wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, source_.get_token(), [] { return false; });
  }

 private:
  std::stop_source source_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
};

}  // namespace common
