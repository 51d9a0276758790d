/*
 * Finds windows by walking the X server's window tree and acts on them with client messages and
 * XTEST input. forEachWindow does the walk, viewableWindows filters it by visibility and WM_CLASS,
 * and trayIconCentre and topLevelWindow choose from that result by depth, while outline prints the
 * tree unfiltered. Queries are separate round trips and windows can vanish between them, so a
 * missing reply skips that window instead of ending the search. connect opens the connection and
 * X11Desktop owns it from then on.
 */
#include "lab/ui_driver/x11_desktop.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace lab::ui {
namespace {

// xcb allocates replies and errors with malloc and leaves them to the caller, hence std::free as
// the deleter. An empty Reply means that the request failed, or that there was no error where an
// error was asked for.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

// Takes the first screen, which matches the selection name ending in S0 in trayHosted.
xcb_window_t rootOf(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The 0 asks the server to create a name it does not know yet, so XCB_ATOM_NONE comes back only
// when the request itself failed.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  auto answer = reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return answer ? answer->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// WM_CLASS: the instance and the class name, each ended by a NUL.
std::vector<std::string> classNames(xcb_connection_t* connection, xcb_window_t window) {
  // The length counts 32-bit units, so 256 allows up to 1024 bytes of names.
  auto property = reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  std::vector<std::string> names;
  if (!property) return names;
  const auto* value = static_cast<const char*>(xcb_get_property_value(property.get()));
  const std::string_view text(value, static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
  for (std::size_t at = 0; at < text.size();) {
    // For "a\0B\0" the first round takes "a" and moves to 2, the second takes "B" and moves to 4,
    // the end. If the last NUL is missing, find gives npos and min cuts it to the text's size, so
    // that name is kept too.
    const std::size_t end = std::min(text.find('\0', at), text.size());
    names.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// An exact, case-sensitive match on either the instance or the class name.
bool hasClass(xcb_connection_t* connection, xcb_window_t window, const std::string& wanted) {
  const auto names = classNames(connection, window);
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

// Visits every window under the root depth first (depth 1 is a child of the
// root) with its attributes; the children of a window are visited when the
// visitor returns true.
using WindowVisitor =
    std::function<bool(xcb_window_t window, int depth, const xcb_get_window_attributes_reply_t& attributes)>;

void forEachWindow(xcb_connection_t* connection, const WindowVisitor& visitor) {
  std::function<void(xcb_window_t, int)> visit = [&](xcb_window_t window, int depth) {
    auto tree = reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return;
    // Points into `tree`, which each level of the recursion keeps alive until its loop is done.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      auto attributes = reply(xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr));
      // A child destroyed since the tree was read has no attributes and is passed over along with
      // its subtree.
      if (attributes && visitor(children[i], depth + 1, *attributes)) visit(children[i], depth + 1);
    }
  };
  visit(rootOf(connection), 0);
}

struct Found {
  xcb_window_t window = XCB_WINDOW_NONE;
  int depth = 0;
  bool popup = false;
};

// Every viewable window of the program with this WM_CLASS, depth first.
std::vector<Found> viewableWindows(xcb_connection_t* connection, const std::string& wmClass) {
  std::vector<Found> found;
  forEachWindow(connection, [&](xcb_window_t window, int depth, const xcb_get_window_attributes_reply_t& attributes) {
    // The children of a window that is not viewable are not viewable either.
    if (attributes.map_state != XCB_MAP_STATE_VIEWABLE) return false;
    // The walk goes on below a match, so one program can contribute several nested windows.
    // Override-redirect marks windows that bypass a window manager, such as menus and tooltips.
    if (hasClass(connection, window, wmClass)) found.push_back({window, depth, attributes.override_redirect != 0});
    return true;
  });
  return found;
}

}  // namespace

X11Desktop::X11Desktop(xcb_connection_t* connection) : connection_(connection) {}

X11Desktop::~X11Desktop() { xcb_disconnect(connection_); }

common::Result<std::unique_ptr<X11Desktop>> X11Desktop::connect(const std::string& display) {
  // The result is never null; failure shows in the connection's error state, and even a failed
  // connection has to be disconnected.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return common::fail("x11: cannot connect to display " + display);
  }
  // This reply belongs to the connection's extension cache and must not be freed. Checking here
  // lets click rely on XTEST being present.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    xcb_disconnect(connection);
    return common::fail("x11: display " + display + " has no XTEST extension");
  }
  return std::unique_ptr<X11Desktop>(new X11Desktop(connection));
}

bool X11Desktop::trayHosted() {
  const xcb_atom_t selection = atom(connection_, "_NET_SYSTEM_TRAY_S0");
  auto owner = reply(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

common::Result<Point> X11Desktop::trayIconCentre(const std::string& wmClass) {
  // An embedded icon is reparented into the tray host, below the root's
  // children; Qt makes it a window no window manager would manage.
  for (const Found& window : viewableWindows(connection_, wmClass)) {
    // Depth 1 is a direct child of the root, so it cannot be inside the tray host.
    if (window.depth < 2) continue;
    auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window.window), nullptr));
    if (!geometry) continue;
    // Geometry is relative to the parent, so the server translates the centre to the root. A 24x24
    // icon has its centre at 12,12; if its corner is at 100,4 on the screen, the result is 112,16.
    auto onScreen = reply(xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, window.window, rootOf(connection_),
                                  static_cast<int16_t>(geometry->width / 2), static_cast<int16_t>(geometry->height / 2)),
        nullptr));
    if (onScreen) return Point{onScreen->dst_x, onScreen->dst_y};
  }
  return common::fail("x11: no tray icon of " + wmClass + " is embedded");
}

std::string X11Desktop::outline() {
  std::string text;
  forEachWindow(connection_, [&](xcb_window_t window, int depth, const xcb_get_window_attributes_reply_t& attributes) {
    auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    // Returning false leaves out the children as well, since the window has most likely gone.
    if (!geometry) return false;
    std::string names;
    for (const std::string& name : classNames(connection_, window)) names += name + " ";
    // Two spaces for each level below the first: depth 1 gets none and depth 3 gets four.
    text += std::string(static_cast<std::size_t>(2 * (depth - 1)), ' ') + std::to_string(window) + " \"" + names +
            "\" " + std::to_string(geometry->width) + "x" + std::to_string(geometry->height) + "+" +
            std::to_string(geometry->x) + "+" + std::to_string(geometry->y) +
            (attributes.map_state == XCB_MAP_STATE_VIEWABLE ? " viewable" : "") +
            (attributes.override_redirect ? " popup" : "") + "\n";
    return true;
  });
  return text;
}

common::Result<std::uint32_t> X11Desktop::topLevelWindow(const std::string& wmClass) {
  for (const Found& window : viewableWindows(connection_, wmClass)) {
    // Without a window manager to wrap it in a frame, a program's main window stays a direct child
    // of the root. The first match in tree order is returned.
    if (window.depth == 1 && !window.popup) return window.window;
  }
  return common::fail("x11: " + wmClass + " shows no top-level window");
}

// Success means that the server accepted the message, not that the window closed: the program
// decides how to answer, so callers have to watch for the result.
common::Status X11Desktop::requestClose(std::uint32_t window) {
  xcb_client_message_event_t event;
  // The structure is sent as raw bytes, so the fields not set below have to be zero.
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(connection_, "WM_PROTOCOLS");
  event.data.data32[0] = atom(connection_, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  // The checked request waits for the server's verdict, so a window that no longer exists is
  // reported as an error.
  auto error = reply(xcb_request_check(
      connection_, xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&event))));
  if (error) return common::fail("x11: WM_DELETE_WINDOW not sent, error " + std::to_string(error->error_code));
  return common::ok();
}

common::Status X11Desktop::click(Point at, int button) {
  const xcb_window_t root = rootOf(connection_);
  const auto detail = static_cast<uint8_t>(button);
  // All three requests are issued before any is checked, and the server handles them in order, so
  // the pointer has arrived before the press. A detail of 0 makes the motion absolute; the button
  // events carry no position and act where the pointer is.
  const xcb_void_cookie_t steps[] = {
      xcb_test_fake_input_checked(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                  static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), 0),
      xcb_test_fake_input_checked(connection_, XCB_BUTTON_PRESS, detail, XCB_CURRENT_TIME, root, 0, 0, 0),
      xcb_test_fake_input_checked(connection_, XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME, root, 0, 0, 0),
  };
  for (const xcb_void_cookie_t& step : steps) {
    if (auto error = reply(xcb_request_check(connection_, step))) {
      return common::fail("x11: XTEST input refused, error " + std::to_string(error->error_code));
    }
  }
  return common::ok();
}

}  // namespace lab::ui
