// A value that arrives later, on the UI loop, awaited by at most one
// coroutine. Copies share the one value; the first complete() wins and later
// ones are ignored. UI thread only.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace app {

template <class T>
class Completer {
 public:
  // Resumes the waiting coroutine, if any, inside this call.
  void complete(T value) {
    if (state_->value) return;
    state_->value = std::move(value);
    if (auto waiter = std::exchange(state_->waiter, {})) waiter.resume();
  }
  bool completed() const { return state_->value.has_value(); }

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
      T await_resume() { return std::move(*state->value); }
    };
    return Awaiter{state_};
  }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app
