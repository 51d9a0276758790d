// Walks a person's first use of tessaro_ui on a virtual display inside the
// lab, through the accessible names only: data policy, sign-in, connect,
// disconnect. Saves a screenshot of each screen and prints where they are.
// wardend must already run in the lab's hx-client on --pipe.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "lab/ui_driver/tessaro_window.h"

namespace {

using namespace lab::ui;
using namespace std::chrono_literals;

// Turns a Status into a bool so that main can chain steps with && and stop at the first failure.
// Progress goes to stdout, the failure with its message to stderr.
bool step(const char* what, const common::Status& done) {
  if (done) {
    std::printf("lab-ui-walk: %s\n", what);
    return true;
  }
  std::fprintf(stderr, "lab-ui-walk: %s failed: %s\n", what, done.error().message().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("Walks tessaro_ui through policy, sign-in, connect and disconnect in the lab");
  SessionSettings settings;
  std::string screenshots;
  cli.add_option("--bin", settings.bin, "The build's program folder")->required();
  cli.add_option("--lab-dir", settings.lab_dir, "The lab's state folder")->required();
  cli.add_option("--pipe", settings.pipe, "wardend's pipe")->required();
  cli.add_option("--scratch", settings.scratch, "A folder for the desktop and the client's settings")->required();
  cli.add_option("--screenshots", screenshots, "Where the screenshots go")->required();
  CLI11_PARSE(cli, argc, argv);

  UiSession session(settings);
  // The order counts: Driver::connect needs the session bus that this step brings up, and the
  // driver is in place before the program starts.
  if (!step("virtual display and session bus started", session.startDesktop())) return 1;
  auto driver = Driver::connect();
  // step takes a Status, so the driver's Result is reduced to one that keeps its error.
  if (!step("connected to the accessibility bus", driver ? common::ok() : common::fail(driver.error()))) return 1;
  if (!step("tessaro_ui started", session.startProgram())) return 1;
  TessaroWindow window(**driver, session, screenshots);
  // A function, not a value, so each step gets its own 60 seconds, counted from when its arguments
  // are evaluated.
  const auto deadline = [] { return within(60s); };
  const bool walked = step("window found on the accessibility bus", window.attach(deadline())) &&
                      step("data policy shown", window.screenshot("policy")) &&
                      step("data policy read and accepted", window.acceptPolicy(deadline())) &&
                      step("signed in; the connect screen shows", window.signIn(deadline())) &&
                      step("connected", window.pressPower(kConnectButton, kConnected, deadline())) &&
                      step("disconnected", window.pressPower(kDisconnectButton, kNotConnected, deadline()));
  // Gathered before stopProgram, as the window areas and the outline are read from the running
  // program. The result of the picture is dropped so that it cannot hide the step that failed.
  // When attach failed, application() is empty and so is the outline.
  if (!walked) {
    (void)window.screenshot("failed");
    std::fprintf(stderr, "lab-ui-walk: on screen:\n%s", (*driver)->outline(window.application()).c_str());
    std::fprintf(stderr, "lab-ui-walk: the client's output is in %s\n", session.programLog().c_str());
  }
  session.stopProgram();
  std::printf("lab-ui-walk: screenshots in %s\n", screenshots.c_str());
  return walked ? 0 : 1;
}
