// The tessaro_ui window as a person meets it, by the accessible names its
// screens give their controls: the data policy, sign-in, the connect screen
// and the lost-connection screen. Steps wait for what the person would wait
// for and save a screenshot of the window after each one when asked.
// The thread of the Driver, only.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "lab/ui_driver/accessible.h"
#include "lab/ui_driver/ui_session.h"

namespace lab::ui {

inline constexpr const char* kApplicationName = "tessaro_ui";
inline constexpr const char* kAcceptButton = "Accept & Continue";
inline constexpr const char* kScrollDisclosure = "Scroll disclosure";
inline constexpr const char* kSignInButton = "Sign In";
inline constexpr const char* kContinueAnyway = "Continue Anyway";
inline constexpr const char* kConnectButton = "Connect";
inline constexpr const char* kDisconnectButton = "Disconnect";
inline constexpr const char* kConnected = "Connected";
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kNetworkCard = "Network";
inline constexpr const char* kGatewayCard = "Gateway";
inline constexpr const char* kOkButton = "OK";
inline constexpr const char* kCloseApplication = "Close Application";
inline constexpr const char* kConnectionLost =
    "Vantri Background Service connection lost.\n\nYou must close the application and start again to reconnect.";

class TessaroWindow {
 public:
  // `screenshots`: the folder for the step pictures, or empty for none.
  TessaroWindow(Driver& driver, UiSession& session, std::string screenshots);

  // Finds the running program on the accessibility bus.
  [[nodiscard]] common::Status attach(Deadline deadline);
  const Element& application() const { return application_; }

  [[nodiscard]] common::Result<Element> find(Role role, const std::string& name, Deadline deadline);
  [[nodiscard]] common::Result<Element> find(const ElementTest& test, const std::string& what, Deadline deadline);
  // Waits until a showing element has this name (the badge's state).
  [[nodiscard]] common::Status waitForName(const std::string& name, Deadline deadline);

  // Scrolls the disclosure to its end and accepts.
  [[nodiscard]] common::Status acceptPolicy(Deadline deadline);
  // Waits for the sign-in screen, answering the small-machine warning of
  // start-up with "Continue Anyway" when it shows (it does on machines with
  // fewer than 4 processors or 7 GiB).
  [[nodiscard]] common::Status passStartUp(Deadline deadline);
  // Signs in through the lab browser and waits for the connect screen.
  [[nodiscard]] common::Status signIn(Deadline deadline);
  // Presses the power button named `button` and waits for the badge to read `badge`.
  [[nodiscard]] common::Status pressPower(const std::string& button, const std::string& badge, Deadline deadline);

  // Saves "<folder>/<NN>-<step>.png" of the shown windows and the areas in
  // `alsoShow` (a popup, the tray); a no-op without a folder.
  [[nodiscard]] common::Status screenshot(const std::string& step, const std::vector<Rect>& alsoShow = {});
  const std::string& screenshots() const { return screenshots_; }

 private:
  Driver& driver_;
  UiSession& session_;
  std::string screenshots_;
  int shots_ = 0;
  Element application_;
};

}  // namespace lab::ui
