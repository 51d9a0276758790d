// Running the client's coroutines to their end from plain code (tests and the
// lab harness), on the calling thread's event loop. QCoro's own waitFor of
// this version never returns from a task that fails.
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace test_support {

// Runs events until `done` holds or `ms` passed; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs events until the task ends (at most `ms`) and gives its result or
// raises its failure. The outcome is shared, so a task that outlives the
// wait writes into memory that still exists.
template <class T>
T wait(QCoro::Task<T> task, int ms = 60000) {
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        out->value.emplace(co_await std::move(t));
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome);
  if (!pumpUntil([&] { return outcome->done; }, ms)) throw std::runtime_error("task did not end in time");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace test_support
