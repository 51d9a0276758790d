// A cancellation context in the manner of Go's: a deadline and an explicit
// cancel, each child also ending with its parent. Copies share state;
// thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "common/error.h"

namespace diag::collectors {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never ends unless cancelled.
  static Context background();
  // Ends after `timeout`, when cancelled, or with `parent`.
  static Context withTimeout(const Context& parent, std::chrono::nanoseconds timeout);

  void cancel() const;
  bool done() const;
  // Time left before the earliest deadline in the chain (zero once done).
  std::chrono::milliseconds remaining() const;
  // "context deadline exceeded" (a time-out kind) or "context canceled".
  common::Error err() const;

 private:
  struct State {
    Clock::time_point deadline;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const State> parent;
  };
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static bool cancelledInChain(const State* state);
  static Clock::time_point deadlineOf(const State* state);

  std::shared_ptr<State> state_;
};

// For a collector whose work the collection's limit may end: once the
// collection's context `ctx` has ended, the error "cut short by the
// collection's time limit: %w" (the context's error); success before.
[[nodiscard]] common::Status cutShortBy(const Context& ctx);

}  // namespace diag::collectors
