// A bounded, closable queue between tasks, in the manner of a Go channel.
// Thread-safe: any number of senders and receivers. Blocking operations take a
// stop token and return as soon as it is raised.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace common {

enum class OfferResult { kAccepted, kFull, kClosed };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Never blocks: the value is queued only when there is room.
  OfferResult offer(T value) {
    {
      std::scoped_lock lock(mutex_);
      if (closed_) return OfferResult::kClosed;
      if (items_.size() >= capacity_) return OfferResult::kFull;
      items_.push_back(std::move(value));
    }
    not_empty_.notify_one();
    return OfferResult::kAccepted;
  }

  // Waits for room; false when the channel is closed or the token stops first.
  bool send(T value, std::stop_token stop = {}) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_ || stop.stop_requested()) return false;
      items_.push_back(std::move(value));
    }
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; empty when the channel is closed and drained, or when
  // the token stops first.
  std::optional<T> receive(std::stop_token stop = {}) {
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
      if (items_.empty() || stop.stop_requested()) return std::nullopt;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_one();
    return value;
  }

  // Like receive, but gives up after the timeout.
  template <class Rep, class Period>
  std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait_for(lock, stop, timeout, [&] { return closed_ || !items_.empty(); });
      if (items_.empty() || stop.stop_requested()) return std::nullopt;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_one();
    return value;
  }

  std::optional<T> tryReceive() {
    std::optional<T> value;
    {
      std::scoped_lock lock(mutex_);
      if (items_.empty()) return std::nullopt;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_one();
    return value;
  }

  // Later sends fail; receivers drain what is queued and then see the end.
  void close() {
    {
      std::scoped_lock lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::scoped_lock lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::scoped_lock lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace common
