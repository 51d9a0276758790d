// An observable value for the screens: readers take the current value,
// watchers hear each replacement at once, in the replacing call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "client/utils/broadcast.h"

namespace app {

template <class T>
class StateHolder {
 public:
  explicit StateHolder(T initial) : state_(std::make_shared<Shared>(Shared{std::move(initial), {}, 0})) {}
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;
  virtual ~StateHolder() = default;

  const T& state() const { return state_->value; }

  void setState(T value) {
    state_->value = std::move(value);
    auto watchers = state_->watchers;  // a watcher may unsubscribe while called
    for (const auto& [id, watcher] : watchers) {
      if (state_->watchers.contains(id)) watcher(state_->value);
    }
  }

  [[nodiscard]] Subscription watch(std::function<void(const T&)> watcher) const {
    auto id = state_->next_id++;
    state_->watchers.emplace(id, std::move(watcher));
    std::weak_ptr<Shared> weak = state_;
    return Subscription([weak, id] {
      if (auto shared = weak.lock()) shared->watchers.erase(id);
    });
  }

 private:
  struct Shared {
    T value;
    std::map<std::uint64_t, std::function<void(const T&)>> watchers;
    std::uint64_t next_id;
  };
  std::shared_ptr<Shared> state_;
};

}  // namespace app
