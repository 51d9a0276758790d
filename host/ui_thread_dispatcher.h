// Moves work from other threads to the window thread: post() queues a task
// and wakes the window with a private event; the window calls runPending()
// when that event arrives. Thread: post() from any thread; runPending() and
// shutdown() on the window thread. After shutdown() posts are dropped.
#pragma once

#include <QEvent>
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace host {

class UiThreadDispatcher {
 public:
  // The private event the window receives; it answers with runPending().
  static constexpr QEvent::Type kRunPendingEvent = static_cast<QEvent::Type>(QEvent::User + 0x42);

  explicit UiThreadDispatcher(QObject* window);

  void post(std::function<void()> task);
  // Runs every queued task in order, outside the lock.
  void runPending();
  // Drops the queue and forgets the window.
  void shutdown();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  QObject* window_;
  bool shut_down_ = false;
};

}  // namespace host
