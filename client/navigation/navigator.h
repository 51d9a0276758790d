// The one navigation stack of the ready application: named routes built on
// demand by a route table, pushed, replaced and popped like pages. The top
// screen is shown; screens below it stay alive (and subscribed) until they
// are removed. UI thread only.
#pragma once

#include <QStackedWidget>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace app {

class Navigator;

// Builds the screen of a route for its argument on the navigator that will
// show it; null means "no route".
using RouteBuilder = std::function<QWidget*(Navigator& navigator, const std::optional<QString>& argument)>;
using RouteTable = std::map<QString, RouteBuilder>;

class Navigator final : public QStackedWidget {
 public:
  Navigator(RouteTable routes, const QString& initialRoute, QWidget* parent = nullptr);

  // Each returns false, and changes nothing, when the name and argument give
  // no route.
  bool push(const QString& route, const std::optional<QString>& argument = std::nullopt);
  // Replaces the top screen.
  bool replace(const QString& route, const std::optional<QString>& argument = std::nullopt);
  // Replaces the whole stack by the one route.
  bool resetTo(const QString& route, const std::optional<QString>& argument = std::nullopt);
  // Removes the top screen unless it is the last one.
  bool pop();

  // Whether the screen is still on the stack (a removed one lingers until
  // the event loop deletes it).
  bool isMounted(const QWidget* screen) const;
  // Route names from the bottom of the stack to the top.
  std::vector<QString> routes() const;
  QString currentRoute() const;

 private:
  QWidget* build(const QString& route, const std::optional<QString>& argument);
  void removeScreen(QWidget* screen);

  RouteTable table_;
  std::vector<std::pair<QString, QWidget*>> stack_;
};

}  // namespace app
