/*
 * Keeps deadlines and cancellation in a chain of shared states, each pointing to its parent. Every
 * query walks from the context's own state up to the root: one cancel flag on the way ends it, and
 * the earliest deadline counts. Nothing is pushed down, so children notice a parent's cancel at
 * their next query.
 */
#include "diagnostics/collectors/context.h"

#include <algorithm>

#include "common/format.h"

namespace diag::collectors {

Context Context::background() {
  auto state = std::make_shared<State>();
  state->deadline = Clock::time_point::max();
  return Context(std::move(state));
}

Context Context::withTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  auto state = std::make_shared<State>();
  const auto now = Clock::now();
  // Adding a huge time-out to the present would overflow the clock, so it becomes the maximum,
  // which stands for no deadline.
  state->deadline = timeout >= Clock::time_point::max() - now
                        ? Clock::time_point::max()
                        : now + std::chrono::duration_cast<Clock::duration>(timeout);
  state->parent = parent.state_;
  return Context(std::move(state));
}

void Context::cancel() const { state_->cancelled = true; }

bool Context::cancelledInChain(const State* state) {
  for (; state != nullptr; state = state->parent.get()) {
    if (state->cancelled) return true;
  }
  return false;
}

Context::Clock::time_point Context::deadlineOf(const State* state) {
  auto deadline = Clock::time_point::max();
  for (; state != nullptr; state = state->parent.get()) deadline = std::min(deadline, state->deadline);
  return deadline;
}

bool Context::done() const { return cancelledInChain(state_.get()) || Clock::now() >= deadlineOf(state_.get()); }

std::chrono::milliseconds Context::remaining() const {
  if (cancelledInChain(state_.get())) return std::chrono::milliseconds(0);
  const auto deadline = deadlineOf(state_.get());
  if (deadline == Clock::time_point::max()) return std::chrono::milliseconds::max();
  const auto now = Clock::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  // Rounded up, so 0.4 ms left reads as 1 ms and zero is returned only once the context is done.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// Meaningful only after done(): without a cancel it names the deadline even while time is left.
common::Error Context::err() const {
  if (cancelledInChain(state_.get())) return common::Error("context canceled", common::ErrorKind::kClosed);
  return common::Error("context deadline exceeded", common::ErrorKind::kTimeout);
}

common::Status cutShortBy(const Context& ctx) {
  if (!ctx.done()) return common::ok();
  return common::fail(common::errorf("cut short by the collection's time limit: %w", ctx.err()));
}

}  // namespace diag::collectors
