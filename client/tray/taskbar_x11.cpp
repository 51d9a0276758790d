/*
 * Keeps a window off the X11 taskbar by editing its _NET_WM_STATE property. The returned function
 * finds or creates one SkipTaskbarState per window and hands it the wanted value. A visible
 * window's change goes to the window manager as a message, while a hidden one's is written
 * straight into the property. The object also filters the window's events, so the remembered value
 * is written again before each map.
 */
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "client/tray/taskbar.h"

namespace app {
namespace {

// Makes a round trip to the server. The 0 means the atom is created if no client has named it yet,
// so XCB_ATOM_NONE comes back only when there is no reply.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                    &free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Follows one window: the wanted state is applied whenever the window is
// about to be mapped, because a window manager drops _NET_WM_STATE when the
// window is withdrawn.
class SkipTaskbarState final : public QObject {
 public:
  // The window is the QObject parent, so it owns this object and deletes it.
  SkipTaskbarState(QWidget& window, xcb_connection_t* connection)
      : QObject(&window), window_(&window), connection_(connection) {
    setObjectName(kName);
    state_ = internAtom(connection, "_NET_WM_STATE");
    skip_taskbar_ = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    window.installEventFilter(this);
  }

  static constexpr char kName[] = "hxSkipTaskbarState";

  bool set(bool keptOff) {
    if (state_ == XCB_ATOM_NONE || skip_taskbar_ == XCB_ATOM_NONE) return false;
    // Remembered before anything is sent, because the event filter writes this value at later
    // maps. A window without a platform window gets nothing now and relies on that.
    kept_off_ = keptOff;
    if (window_->isVisible()) {
      askWindowManager();
    } else if (window_->testAttribute(Qt::WA_WState_Created)) {
      writeProperty();
    }
    // xcb buffers requests, so without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection_);
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Sent before the platform window is mapped.
    if (watched == window_ && event->type() == QEvent::Show && window_->testAttribute(Qt::WA_WState_Created)) {
      writeProperty();
      xcb_flush(connection_);
    }
    return false;
  }

 private:
  xcb_window_t id() const { return static_cast<xcb_window_t>(window_->winId()); }

  // Keeps every other state of the property as it is.
  void writeProperty() {
    std::vector<xcb_atom_t> atoms;
    auto cookie = xcb_get_property(connection_, 0, id(), state_, XCB_ATOM_ATOM, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &free);
    // A window without the property yields another format and type, and the list then starts
    // empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      // The length is in bytes: 8 bytes hold two 4-byte atoms.
      atoms.assign(values, values + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    // Erasing first serves both cases: the atom goes when it is unwanted and is never listed twice
    // when it is wanted.
    std::erase(atoms, skip_taskbar_);
    if (kept_off_) atoms.push_back(skip_taskbar_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id(), state_, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
  }

  void askWindowManager() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id();
    message.type = state_;
    constexpr uint32_t kRemove = 0;
    constexpr uint32_t kAdd = 1;
    constexpr uint32_t kFromApplication = 1;
    message.data.data32[0] = kept_off_ ? kAdd : kRemove;
    message.data.data32[1] = skip_taskbar_;
    message.data.data32[3] = kFromApplication;
    // Goes to the root window with the substructure masks, which is how a window manager receives
    // such requests.
    xcb_send_event(connection_, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  }

  QPointer<QWidget> window_;
  xcb_connection_t* connection_;
  xcb_atom_t state_ = XCB_ATOM_NONE;
  xcb_atom_t skip_taskbar_ = XCB_ATOM_NONE;
  bool kept_off_ = false;
};

}  // namespace

TaskbarPresence systemTaskbarPresence() {
  return [](QWidget& window, bool keptOff) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Not running on X11 counts as success, so the caller still hides or shows the window.
    if (x11 == nullptr) return true;
    // Looked up by name so that a second call reuses the first filter. Two filters would each
    // write their own remembered value at a map.
    auto* state = window.findChild<SkipTaskbarState*>(SkipTaskbarState::kName, Qt::FindDirectChildrenOnly);
    if (state == nullptr) state = new SkipTaskbarState(window, x11->connection());
    return state->set(keptOff);
  };
}

}  // namespace app
