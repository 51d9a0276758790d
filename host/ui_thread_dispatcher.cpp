#include "host/ui_thread_dispatcher.h"

#include <QCoreApplication>

namespace host {

UiThreadDispatcher::UiThreadDispatcher(QObject* window) : window_(window) {}

void UiThreadDispatcher::post(std::function<void()> task) {
  std::scoped_lock lock(mu_);
  if (shut_down_ || window_ == nullptr) return;
  queue_.push_back(std::move(task));
  // Posted under the lock: shutdown() happens before the window is destroyed,
  // so the window cannot go away between the check and the post.
  QCoreApplication::postEvent(window_, new QEvent(kRunPendingEvent));
}

void UiThreadDispatcher::runPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::scoped_lock lock(mu_);
    tasks.swap(queue_);
  }
  for (auto& task : tasks) task();
}

void UiThreadDispatcher::shutdown() {
  std::scoped_lock lock(mu_);
  shut_down_ = true;
  window_ = nullptr;
  queue_.clear();
}

}  // namespace host
