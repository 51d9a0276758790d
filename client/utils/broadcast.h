// A broadcast stream: a value added reaches the listeners present at that
// moment, later, on the UI event loop (never inside the emitting call), and
// nobody who subscribes afterwards. A Subscription ends its listener when it
// is cancelled or destroyed.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace app {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <class T>
class Broadcast {
 public:
  using DataListener = std::function<void(const T&)>;
  using ErrorListener = std::function<void(std::exception_ptr)>;

  Broadcast() = default;
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  [[nodiscard]] Subscription listen(DataListener on_data, ErrorListener on_error = {}) const {
    auto id = state_->next_id++;
    state_->listeners.emplace(id, std::make_shared<Listener>(Listener{std::move(on_data), std::move(on_error)}));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) state->listeners.erase(id);
    });
  }

  void add(T value) {
    deliver([value = std::move(value)](const Listener& l) {
      if (l.on_data) l.on_data(value);
    });
  }

  // Listeners without an error handler simply miss the event.
  void addError(std::exception_ptr error) {
    deliver([error](const Listener& l) {
      if (l.on_error) l.on_error(error);
    });
  }

 private:
  struct Listener {
    DataListener on_data;
    ErrorListener on_error;
  };
  struct State {
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
  };

  template <class Call>
  void deliver(Call call) {
    std::weak_ptr<State> weak = state_;
    for (const auto& [id, listener] : state_->listeners) {
      std::weak_ptr<Listener> target = listener;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [weak, id, target, call] {
            // A listener cancelled before delivery receives nothing.
            auto state = weak.lock();
            auto l = target.lock();
            if (!state || !l || !state->listeners.contains(id)) return;
            call(*l);
          },
          Qt::QueuedConnection);
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app
