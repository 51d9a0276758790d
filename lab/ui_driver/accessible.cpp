/*
 * Wraps AT-SPI objects in Element values that each own one reference, and looks through the tree
 * they form until a condition holds or a deadline passes. Driver::connect registers onEvent for
 * kEvents and keeps the desktop object, whose children are the applications. application, find and
 * shownMenu hand waitUntil a look at the tree; waitUntil repeats it and sleeps in pump, which runs
 * GLib's main context. There onEvent sets event_seen, which ends the sleep, and collects popup
 * menus in shown_menus for shownMenu. Both are plain globals, so callbacks and waits must stay on
 * one thread.
 */
#include "lab/ui_driver/accessible.h"

#include <atspi/atspi.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

namespace lab::ui {
namespace {

using common::fail;

// The one event flag of the process: set by the bus's callbacks, which run
// on the driver's thread inside its pump.
bool event_seen = false;

// Menus that popped up as windows of their own (a tray icon's): an
// application lists no popups among its children, so a screen reader learns
// of them from the event that they show. The latest few, each referenced.
std::deque<AtspiAccessible*> shown_menus;
constexpr std::size_t kShownMenusKept = 16;

// Whatever the event is, it ends the sleep in pump. detail1 is 1 when a state is gained and 0 when
// it is lost, so a menu that closes is not queued.
void onEvent(const AtspiEvent* event) {
  event_seen = true;
  if (event->source != nullptr && event->detail1 == 1 && event->type != nullptr &&
      std::string_view(event->type) == "object:state-changed:showing") {
    const AtspiRole role = atspi_accessible_get_role(event->source, nullptr);
    if (role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) {
      // The event's reference to its source goes away with the event below, so the queue takes one
      // of its own.
      shown_menus.push_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
      if (shown_menus.size() > kShownMenusKept) {
        g_object_unref(shown_menus.front());
        shown_menus.pop_front();
      }
    }
  }
  // The listener hands each callback its own copy of the event.
  g_boxed_free(ATSPI_TYPE_EVENT, const_cast<AtspiEvent*>(event));
}

// Takes the error and gives its text, or empty when there was none.
std::string takeError(GError* error) {
  if (error == nullptr) return "";
  std::string text = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

std::string takeText(gchar* text) {
  if (text == nullptr) return "";
  std::string out = text;
  g_free(text);
  return out;
}

// The state set comes with a reference that has to be released here. An empty element, or a set
// that could not be had, counts as not having the state.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
  if (object == nullptr) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  const bool has = states != nullptr && atspi_state_set_contains(states, state);
  if (states != nullptr) g_object_unref(states);
  return has;
}

// The events that announce what the tests wait for; each one wakes the pump.
constexpr std::array kEvents = {
    "object:state-changed",  "object:children-changed", "object:property-change:accessible-name",
    "object:property-change:accessible-description", "object:text-changed", "object:value-changed",
    "window:activate",       "window:create",
};

// Longest single sleep in waitUntil: with 250 ms left and no event, the condition is tried again
// after about 100, 200 and 250 ms.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

}  // namespace

// Adds no reference, so the caller must own the one it hands over; a borrowed pointer needs
// g_object_ref first, as in shownMenu.
Element Element::adopt(AtspiAccessible* object) {
  Element element;
  element.object_ = object;
  return element;
}

Element::Element(const Element& other) : object_(other.object_) {
  if (object_ != nullptr) g_object_ref(object_);
}

Element& Element::operator=(const Element& other) {
  if (this != &other) {
    Element copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}

Element::Element(Element&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

Element& Element::operator=(Element&& other) noexcept {
  std::swap(object_, other.object_);
  return *this;
}

Element::~Element() {
  if (object_ != nullptr) g_object_unref(object_);
}

// The error is freed and dropped, so a failed read looks the same as an object without a name.
// description and roleName work the same way.
std::string Element::name() const {
  if (object_ == nullptr) return "";
  GError* error = nullptr;
  std::string name = takeText(atspi_accessible_get_name(object_, &error));
  takeError(error);
  return name;
}

std::string Element::description() const {
  if (object_ == nullptr) return "";
  GError* error = nullptr;
  std::string description = takeText(atspi_accessible_get_description(object_, &error));
  takeError(error);
  return description;
}

std::string Element::roleName() const {
  if (object_ == nullptr) return "";
  GError* error = nullptr;
  std::string role = takeText(atspi_accessible_get_role_name(object_, &error));
  takeError(error);
  return role;
}

// Several bus roles fold into one, so a toggle button is found as Role::pushButton. Role::any as a
// result means an empty element or a role not listed here, while in named it is a wildcard.
Role Element::role() const {
  if (object_ == nullptr) return Role::any;
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(object_, &error);
  takeError(error);
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return Role::pushButton;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return Role::label;
    case ATSPI_ROLE_SCROLL_BAR:
      return Role::scrollBar;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
      return Role::textField;
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_DIALOG:
      return Role::alert;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
      return Role::frame;
    default:
      return Role::any;
  }
}

bool Element::enabled() const { return hasState(object_, ATSPI_STATE_ENABLED); }

bool Element::showing() const { return hasState(object_, ATSPI_STATE_SHOWING); }

std::vector<Element> Element::children() const {
  std::vector<Element> children;
  if (object_ == nullptr) return children;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(object_, &error);
  // An object whose child count cannot be read, such as one that has just gone, is treated as
  // having no children.
  if (!takeError(error).empty()) return children;
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, &error);
    if (!takeError(error).empty()) continue;
    if (child != nullptr) children.push_back(adopt(child));
  }
  return children;
}

// Picks the action whose name stands earliest in kPreferred, whatever order the object lists them
// in. With "SetFocus" at 0 and "Press" at 1, the first gives rank 3, then rank 0 beats it and
// action 1 runs. Success speaks for the call alone; callers wait for its effect themselves.
common::Status Element::press() const {
  AtspiAction* action = object_ != nullptr ? atspi_accessible_get_action_iface(object_) : nullptr;
  if (action == nullptr) return fail(describe() + " has no actions");
  GError* error = nullptr;
  const int count = atspi_action_get_n_actions(action, &error);
  int chosen = -1;
  int rank = 99;
  for (int i = 0; i < count; ++i) {
    const std::string name = takeText(atspi_action_get_action_name(action, i, &error));
    takeError(error);
    // takeError freed the error but left this pointer as it was; GLib expects it to be null before
    // the next call.
    error = nullptr;
    constexpr std::array kPreferred = {"Press", "ShowMenu", "Toggle", "SetFocus"};
    const auto found = std::ranges::find(kPreferred, name);
    const int at = static_cast<int>(found - kPreferred.begin());
    // An unknown name gives position 4, which is below the starting rank of 99, so the check
    // against end() is what keeps it from being chosen.
    if (found != kPreferred.end() && at < rank) {
      rank = at;
      chosen = i;
    }
  }
  if (chosen < 0) {
    g_object_unref(action);
    return fail(describe() + " offers no press action");
  }
  const bool done = atspi_action_do_action(action, chosen, &error);
  const std::string problem = takeError(error);
  g_object_unref(action);
  if (!done || !problem.empty()) return fail(fmt::format("press {}: {}", describe(), problem));
  return common::ok();
}

common::Result<double> Element::value() const {
  AtspiValue* value = object_ != nullptr ? atspi_accessible_get_value_iface(object_) : nullptr;
  if (value == nullptr) return fail(describe() + " has no value");
  GError* error = nullptr;
  const double current = atspi_value_get_current_value(value, &error);
  g_object_unref(value);
  if (const std::string problem = takeError(error); !problem.empty()) return fail(problem);
  return current;
}

common::Result<double> Element::maximumValue() const {
  AtspiValue* value = object_ != nullptr ? atspi_accessible_get_value_iface(object_) : nullptr;
  if (value == nullptr) return fail(describe() + " has no value");
  GError* error = nullptr;
  const double maximum = atspi_value_get_maximum_value(value, &error);
  g_object_unref(value);
  if (const std::string problem = takeError(error); !problem.empty()) return fail(problem);
  return maximum;
}

common::Status Element::setValue(double wanted) const {
  AtspiValue* value = object_ != nullptr ? atspi_accessible_get_value_iface(object_) : nullptr;
  if (value == nullptr) return fail(describe() + " has no value");
  GError* error = nullptr;
  const bool done = atspi_value_set_current_value(value, wanted, &error);
  g_object_unref(value);
  const std::string problem = takeError(error);
  if (!done || !problem.empty()) return fail(fmt::format("set the value of {}: {}", describe(), problem));
  return common::ok();
}

common::Status Element::setText(const std::string& wanted) const {
  AtspiEditableText* editable = object_ != nullptr ? atspi_accessible_get_editable_text_iface(object_) : nullptr;
  if (editable == nullptr) return fail(describe() + " has no editable text");
  GError* error = nullptr;
  const bool done = atspi_editable_text_set_text_contents(editable, wanted.c_str(), &error);
  g_object_unref(editable);
  const std::string problem = takeError(error);
  if (!done || !problem.empty()) return fail(fmt::format("set the text of {}: {}", describe(), problem));
  return common::ok();
}

common::Result<std::string> Element::text() const {
  AtspiText* text = object_ != nullptr ? atspi_accessible_get_text_iface(object_) : nullptr;
  if (text == nullptr) return fail(describe() + " has no text");
  GError* error = nullptr;
  const int count = atspi_text_get_character_count(text, &error);
  std::string content;
  if (takeError(error).empty()) content = takeText(atspi_text_get_text(text, 0, count, &error));
  g_object_unref(text);
  if (const std::string problem = takeError(error); !problem.empty()) return fail(problem);
  return content;
}

common::Result<Rect> Element::extents() const {
  AtspiComponent* component = object_ != nullptr ? atspi_accessible_get_component_iface(object_) : nullptr;
  if (component == nullptr) return fail(describe() + " is not drawn");
  GError* error = nullptr;
  AtspiRect* area = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  // A null area counts as a failure even without an error, since its fields are read next.
  if (const std::string problem = takeError(error); !problem.empty() || area == nullptr) {
    return fail(fmt::format("extents of {}: {}", describe(), problem));
  }
  const Rect rect{area->x, area->y, area->width, area->height};
  g_free(area);
  return rect;
}

common::Result<Rect> shownArea(const Element& application) {
  std::optional<Rect> area;
  for (const Element& window : application.children()) {
    if (!window.showing()) continue;
    const auto extents = window.extents();
    // A window without a drawn area is left out; a rectangle of zero size at 0,0 would otherwise
    // stretch the result to the corner of the screen.
    if (!extents || extents->width <= 0 || extents->height <= 0) continue;
    if (!area) {
      area = *extents;
      continue;
    }
    // The right and bottom edges are taken before x and y move, as they depend on the old
    // position. Windows at 10,10 of 100x50 and at 50,40 of 200x100 give edges 250 and 140, hence
    // 10,10 of 240x130.
    const int right = std::max(area->x + area->width, extents->x + extents->width);
    const int bottom = std::max(area->y + area->height, extents->y + extents->height);
    area->x = std::min(area->x, extents->x);
    area->y = std::min(area->y, extents->y);
    area->width = right - area->x;
    area->height = bottom - area->y;
  }
  if (!area) return fail(fmt::format("{} shows no window", application.describe()));
  return *area;
}

std::string Element::describe() const {
  // Long texts are cut to their first line: enough to recognise them.
  std::string shown = name();
  // Without a line break find gives npos, the largest size_t, so the limit of 80 applies. A
  // one-line name of 200 bytes is cut at 80; one of 5 stays whole, because 80 is not below its
  // size.
  const std::size_t cut = std::min(shown.find('\n'), std::size_t{80});
  if (cut < shown.size()) shown = shown.substr(0, cut) + "...";
  return fmt::format("{} \"{}\"", roleName(), shown);
}

// The role is read first, so an object of another role costs no read of its name. The closure owns
// its copy of the name and can outlive the caller's string.
ElementTest named(Role role, std::string name) {
  return [role, name = std::move(name)](const Element& element) {
    return (role == Role::any || element.role() == role) && element.name() == name;
  };
}

struct Driver::Listener {
  AtspiEventListener* listener = nullptr;
  Element desktop;
};

common::Result<std::unique_ptr<Driver>> Driver::connect() {
  // atspi_init gives 0 on success and 1 when it had already run, so both go on.
  if (atspi_init() > 1) return fail("atspi: cannot reach the accessibility bus");
  std::unique_ptr<Driver> driver(new Driver());
  driver->listener_ = std::make_unique<Listener>();
  driver->listener_->listener = atspi_event_listener_new_simple(&onEvent, nullptr);
  for (const char* event : kEvents) {
    GError* error = nullptr;
    atspi_event_listener_register(driver->listener_->listener, event, &error);
    if (const std::string problem = takeError(error); !problem.empty()) {
      return fail(fmt::format("atspi: listen to {}: {}", event, problem));
    }
  }
  driver->listener_->desktop = Element::adopt(atspi_get_desktop(0));
  if (!driver->listener_->desktop) return fail("atspi: no desktop on the accessibility bus");
  return driver;
}

Driver::~Driver() {
  if (listener_ != nullptr && listener_->listener != nullptr) {
    for (const char* event : kEvents) atspi_event_listener_deregister(listener_->listener, event, nullptr);
    g_object_unref(listener_->listener);
  }
}

void Driver::pump(std::chrono::milliseconds longest) {
  GMainContext* context = g_main_context_default();
  const auto until = Clock::now() + longest;
  // Cleared first, or an event handled before this call would end the sleep at once.
  event_seen = false;
  // A timeout source bounds the blocking iteration; events end it early.
  bool expired = false;
  // A span below 1 ms is raised to 1. The callback writes to the local variable expired through a
  // pointer, so the source must not outlive this function.
  const guint timer = g_timeout_add(static_cast<guint>(std::max<long>(longest.count(), 1)), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!event_seen && !expired && Clock::now() < until) g_main_context_iteration(context, TRUE);
  // A source that fired has already removed itself through G_SOURCE_REMOVE, and its id is no
  // longer valid; one that has not must go before expired leaves scope.
  if (!expired) g_source_remove(timer);
  // Whatever else is already queued is handled now, so the next look sees it.
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// Looks before the first sleep, so a condition that already holds succeeds even with the deadline
// passed. The remaining time is cut to whole milliseconds: 0.4 ms left counts as 0 and leads to
// one last look instead of another sleep.
bool Driver::waitUntil(const std::function<bool()>& done, Deadline deadline) {
  for (;;) {
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return done();
    pump(std::min(left, kLookAgain));
  }
}

// Searches the queued menus from newest to oldest. A queued menu may have closed since its event,
// so it must still be showing now.
common::Result<Element> Driver::shownMenu(const std::string& name, Deadline deadline) {
  Element found;
  waitUntil(
      [&] {
        for (auto it = shown_menus.rbegin(); it != shown_menus.rend(); ++it) {
          // The queue keeps its reference and the element needs one to release, hence the extra
          // g_object_ref.
          Element menu = Element::adopt(static_cast<AtspiAccessible*>(g_object_ref(*it)));
          if (menu.showing() && menu.name() == name) {
            found = std::move(menu);
            return true;
          }
        }
        return false;
      },
      deadline);
  if (!found) return fail(fmt::format("no menu \"{}\" popped up", name), common::ErrorKind::kTimeout);
  return found;
}

common::Result<Element> Driver::application(const std::string& name, Deadline deadline) {
  Element found;
  std::vector<std::string> seen;
  waitUntil(
      [&] {
        // Rebuilt on each look, so the error lists the applications of the last look and not those
        // that came and went.
        seen.clear();
        for (Element& app : listener_->desktop.children()) {
          seen.push_back(app.name());
          if (seen.back() == name) {
            // Reads go to the program each time: a cached name or state
            // would hide the change a test waits for.
            atspi_accessible_set_cache_mask(app.object_, ATSPI_CACHE_NONE);
            found = std::move(app);
            return true;
          }
        }
        return false;
      },
      deadline);
  if (!found) {
    std::string names;
    for (const auto& one : seen) names += (names.empty() ? "" : ", ") + ("\"" + one + "\"");
    return fail(fmt::format("no application \"{}\" on the accessibility bus (registered: {})", name,
                            names.empty() ? "none" : names),
                common::ErrorKind::kTimeout);
  }
  return found;
}

// Walks with a stack instead of recursion. Children are pushed in reverse, so the first one is
// popped first: with A and B under the root and A1 and A2 under A, the order is A, A1, A2, B. The
// root itself is not tested.
Element Driver::lookup(const Element& root, const ElementTest& test) {
  // The root itself may be an application, which has no showing state.
  std::vector<Element> pending = root.children();
  std::ranges::reverse(pending);
  while (!pending.empty()) {
    Element element = std::move(pending.back());
    pending.pop_back();
    if (!element.showing()) continue;
    if (test(element)) return element;
    std::vector<Element> children = element.children();
    pending.insert(pending.end(), std::make_move_iterator(children.rbegin()), std::make_move_iterator(children.rend()));
  }
  return {};
}

common::Result<Element> Driver::find(const Element& root, const ElementTest& test, const std::string& what,
                                     Deadline deadline) {
  Element found;
  waitUntil(
      [&] {
        found = lookup(root, test);
        return static_cast<bool>(found);
      },
      deadline);
  // The outline is read anew after the time-out, so it can already show a change that came just
  // too late.
  if (!found) return fail(fmt::format("{} did not show up; on screen:\n{}", what, outline(root)), common::ErrorKind::kTimeout);
  return found;
}

common::Result<Element> Driver::find(const Element& root, Role role, const std::string& name, Deadline deadline) {
  return find(root, named(role, name), fmt::format("\"{}\"", name), deadline);
}

std::string Driver::outline(const Element& root) {
  std::string out;
  // A std::function, because a lambda cannot call itself by name. It skips hidden subtrees as
  // lookup does, so both visit the same objects of an unchanged tree. Depth 0 is a child of root
  // with no indent; its own children get two spaces.
  const std::function<void(const Element&, int)> walk = [&](const Element& element, int depth) {
    for (const Element& child : element.children()) {
      if (!child.showing()) continue;
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + child.describe();
      if (const std::string description = child.description(); !description.empty()) {
        out += " (" + description + ")";
      }
      if (!child.enabled()) out += " [disabled]";
      out += "\n";
      walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return out;
}

}  // namespace lab::ui
