// Drives a program's window through the accessibility bus (AT-SPI), as a
// screen reader would: finds an application and its controls by role and
// accessible name, reads names, descriptions, states and values, presses
// buttons and sets values. Nothing reaches into the program by any other way.
//
// Every wait is bounded by a deadline. Between looks at the tree the driver
// sleeps on the bus's own events (state, name, children and text changes) and
// looks again at least every 100 ms, as not every change is announced.
//
// One Driver per process (libatspi keeps one connection per process), used on
// the thread that connected it. Elements belong to that thread too.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

using AtspiAccessible = struct _AtspiAccessible;

namespace lab::ui {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline within(std::chrono::milliseconds span) { return Clock::now() + span; }

// The roles the window's controls have on the bus (Qt's mapping).
enum class Role { any, pushButton, label, scrollBar, textField, alert, frame };

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One object on the bus; empty when default-made. Reads go to the program
// each time (no cache), so they see its current state.
class Element {
 public:
  Element() = default;
  // Takes one reference of `object` (null gives an empty element).
  static Element adopt(AtspiAccessible* object);
  Element(const Element& other);
  Element& operator=(const Element& other);
  Element(Element&& other) noexcept;
  Element& operator=(Element&& other) noexcept;
  ~Element();

  explicit operator bool() const { return object_ != nullptr; }

  std::string name() const;
  std::string description() const;
  std::string roleName() const;
  Role role() const;
  bool enabled() const;
  bool showing() const;
  std::vector<Element> children() const;

  // The action a person's press runs: "Press", else "ShowMenu" (a menu bar
  // entry), else "Toggle", else "SetFocus".
  [[nodiscard]] common::Status press() const;
  [[nodiscard]] common::Result<double> value() const;
  [[nodiscard]] common::Result<double> maximumValue() const;
  [[nodiscard]] common::Status setValue(double value) const;
  // Replaces the whole text of an editable text object, as typing would.
  [[nodiscard]] common::Status setText(const std::string& text) const;
  // The whole text of a text object; errors when it has none.
  [[nodiscard]] common::Result<std::string> text() const;
  // Where it is drawn, in screen coordinates.
  [[nodiscard]] common::Result<Rect> extents() const;

  // "role \"name\"", for messages.
  std::string describe() const;

 private:
  friend class Driver;
  AtspiAccessible* object_ = nullptr;
};

// The screen area the application's showing windows cover together.
[[nodiscard]] common::Result<Rect> shownArea(const Element& application);

using ElementTest = std::function<bool(const Element&)>;

// An element test by role (Role::any matches every role) and exact name.
ElementTest named(Role role, std::string name);

class Driver {
 public:
  // Connects to the accessibility bus that the session bus named by
  // DBUS_SESSION_BUS_ADDRESS announces.
  [[nodiscard]] static common::Result<std::unique_ptr<Driver>> connect();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The application registered under `name`. Errors with kTimeout and the
  // names that are registered.
  [[nodiscard]] common::Result<Element> application(const std::string& name, Deadline deadline);

  // The first showing descendant of `root` (depth first; the subtrees of
  // hidden objects are skipped) that passes the test, or empty. No wait.
  Element lookup(const Element& root, const ElementTest& test);
  // As lookup, waiting until one shows up. Errors with kTimeout and `what`.
  [[nodiscard]] common::Result<Element> find(const Element& root, const ElementTest& test, const std::string& what,
                                             Deadline deadline);
  [[nodiscard]] common::Result<Element> find(const Element& root, Role role, const std::string& name,
                                             Deadline deadline);
  // A showing menu that popped up as a window of its own (a tray icon's
  // context menu), named `name`; applications do not list such popups among
  // their children. Errors with kTimeout.
  [[nodiscard]] common::Result<Element> shownMenu(const std::string& name, Deadline deadline);
  // The texts of the showing objects under `root`, one "role \"name\"" per
  // line, indented by depth: what a failure message should show.
  std::string outline(const Element& root);

  // Runs until `done` holds or the deadline passes; false on time-out.
  bool waitUntil(const std::function<bool()>& done, Deadline deadline);

 private:
  Driver() = default;
  // Sleeps until an event arrives, at most `longest`.
  void pump(std::chrono::milliseconds longest);

  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace lab::ui
