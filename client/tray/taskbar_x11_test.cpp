// The taskbar state on a real X server (Xvfb of the test's own, no window
// manager): what the window carries when it is mapped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "client/tray/taskbar.h"

namespace app {
namespace {

// An Xvfb on the first free display, for the life of the test binary.
class VirtualDisplay {
 public:
  // Starts the server and waits for the display number it writes into the pipe. On a failure or a
  // timeout the name stays empty, which the test checks before going on.
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
             static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit leaves the exit handlers inherited from the test process
      // alone.
      _exit(127);
    }
    // The parent's copy of the write end has to go: if the child ends without writing, the read
    // then sees end of file instead of waiting out the timeout.
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char number[16] = {};
    // Waits up to 20000 ms, that is 20 seconds.
    if (pid_ > 0 && poll(&ready, 1, 20000) == 1 && read(fds[0], number, sizeof number - 1) > 0) {
      // The number arrives as text with a line end, where stoi stops: "99\n" becomes ":99".
      display_ = ":" + std::to_string(std::stoi(number));
    }
    close(fds[0]);
  }
  ~VirtualDisplay() {
    // A pid of -1 passed to kill would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child so that no zombie is left behind.
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// QApplication keeps references to argc and argv, hence the statics. The environment has to be set
// before the constructor, which picks the platform plugin and connects to the display.
QApplication* xcbApp(const std::string& display) {
  static int argc = 1;
  static char name[] = "taskbar_test";
  static char* argv[] = {name, nullptr};
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return new QApplication(argc, argv);
}

// The atom names in the window's _NET_WM_STATE, read over a connection of
// the test's own.
std::vector<std::string> netWmState(const std::string& display, xcb_window_t window) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display.c_str(), nullptr),
                                                                         &xcb_disconnect);
  auto atomCookie = xcb_intern_atom(connection.get(), 0, 13, "_NET_WM_STATE");
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(connection.get(), atomCookie, nullptr), &free);
  auto cookie = xcb_get_property(connection.get(), 0, window, atom->atom, XCB_ATOM_ATOM, 0, 64);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
      xcb_get_property_reply(connection.get(), cookie, nullptr), &free);
  std::vector<std::string> names;
  if (!reply || reply->format != 32) return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes and an atom takes four: 8 bytes make two names.
  for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&free)> name(
        xcb_get_atom_name_reply(connection.get(), xcb_get_atom_name(connection.get(), atoms[i]), nullptr), &free);
    names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
  }
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(X11TaskbarTest, WindowIsMappedOffTheTaskbarOnlyWhileKeptOffAndKeepsItsOtherStates) {
  // Declared before the application so that the server outlives Qt's connection to it.
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  std::unique_ptr<QApplication> app(xcbApp(display.name()));
  const TaskbarPresence taskbar = systemTaskbarPresence();

  // Qt itself puts "above" into the state of a window that stays on top.
  QWidget window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  window.resize(200, 100);
  // Creates the platform window without showing it, so the first step already has a property to
  // write to.
  window.winId();
  const auto id = static_cast<xcb_window_t>(window.winId());

  struct Step {
    const char* name;
    bool keptOff;
  };
  // Goes on, off and on again, so both adding the atom and removing a present one are covered.
  for (const Step step : {Step{"hidden to the tray", true}, Step{"shown again", false}, Step{"hidden again", true}}) {
    SCOPED_TRACE(step.name);
    window.hide();
    // Lets Qt finish the unmap before the taskbar state is changed on the hidden window.
    QCoreApplication::processEvents();
    ASSERT_TRUE(taskbar(window, step.keptOff));
    window.show();
    QCoreApplication::processEvents();
    const auto state = netWmState(display.name(), id);
    EXPECT_EQ(contains(state, "_NET_WM_STATE_SKIP_TASKBAR"), step.keptOff);
    // Would fail if the property were replaced by the one atom instead of being read and merged.
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_ABOVE"));
  }
}

}  // namespace
}  // namespace app
