/*
 * Keeps a list of route names and screens in step with the pages of the Qt stack widget. Each
 * change builds the new screen first and gives up if there is none, then updates the list, shows
 * the new top and only then removes old pages. The list decides what counts as mounted, since
 * removed widgets live on for a while.
 */
#include "client/navigation/navigator.h"

#include <utility>

namespace app {

Navigator::Navigator(RouteTable routes, const QString& initialRoute, QWidget* parent)
    : QStackedWidget(parent), table_(std::move(routes)) {
  setObjectName("navigator");
  // The result is not checked: an unknown initial route leaves the stack empty and currentRoute()
  // returns an empty text.
  push(initialRoute);
}

QWidget* Navigator::build(const QString& route, const std::optional<QString>& argument) {
  // Indexing with [] would insert an empty function for an unknown name, and calling that throws.
  auto found = table_.find(route);
  if (found == table_.end()) return nullptr;
  return found->second(*this, argument);
}

bool Navigator::push(const QString& route, const std::optional<QString>& argument) {
  QWidget* screen = build(route, argument);
  if (screen == nullptr) return false;
  stack_.emplace_back(route, screen);
  addWidget(screen);
  setCurrentWidget(screen);
  return true;
}

bool Navigator::replace(const QString& route, const std::optional<QString>& argument) {
  QWidget* screen = build(route, argument);
  if (screen == nullptr) return false;
  // On an empty stack there is nothing to replace and the call works like push.
  QWidget* old = stack_.empty() ? nullptr : stack_.back().second;
  if (old != nullptr) stack_.pop_back();
  stack_.emplace_back(route, screen);
  addWidget(screen);
  setCurrentWidget(screen);
  // Removed after the new screen is shown, so that the page underneath does not become current in
  // between.
  if (old != nullptr) removeScreen(old);
  return true;
}

bool Navigator::resetTo(const QString& route, const std::optional<QString>& argument) {
  QWidget* screen = build(route, argument);
  if (screen == nullptr) return false;
  // The old screens leave the list before they are removed, so isMounted() is already false for
  // them if they react during the change.
  auto old = std::exchange(stack_, {{route, screen}});
  addWidget(screen);
  setCurrentWidget(screen);
  // Top first, as pages leave a stack.
  for (auto it = old.rbegin(); it != old.rend(); ++it) removeScreen(it->second);
  return true;
}

bool Navigator::pop() {
  if (stack_.size() < 2) return false;
  QWidget* old = stack_.back().second;
  stack_.pop_back();
  setCurrentWidget(stack_.back().second);
  removeScreen(old);
  return true;
}

void Navigator::removeScreen(QWidget* screen) {
  // This neither deletes the page nor changes its parent, so a navigator destroyed before the
  // deferred deletion still destroys the page.
  removeWidget(screen);
  // A screen may be removed from inside one of its own handlers (a button
  // that resets the stack), so it is destroyed once that handler returned.
  screen->hide();
  screen->deleteLater();
}

std::vector<QString> Navigator::routes() const {
  std::vector<QString> names;
  for (const auto& [name, screen] : stack_) names.push_back(name);
  return names;
}

bool Navigator::isMounted(const QWidget* screen) const {
  for (const auto& entry : stack_) {
    // A widget nested inside a stacked screen counts as mounted too, at whatever depth of the
    // stack that screen lies.
    if (entry.second == screen || entry.second->isAncestorOf(screen)) return true;
  }
  return false;
}

QString Navigator::currentRoute() const { return stack_.empty() ? QString() : stack_.back().first; }

}  // namespace app
