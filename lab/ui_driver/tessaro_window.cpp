/*
 * Plays a person's steps through the program's screens by finding controls by role and name and
 * pressing them. attach has to succeed first, as it fills application_, the root under which the
 * finds search. After that a step typically finds its control, acts, and waits for what the act
 * should bring up, with pictures taken along the way. One deadline covers a whole step, so time
 * spent on an early wait is missing from the later ones.
 */
#include "lab/ui_driver/tessaro_window.h"

#include <algorithm>

#include <fmt/format.h>

namespace lab::ui {

using common::fail;

TessaroWindow::TessaroWindow(Driver& driver, UiSession& session, std::string screenshots)
    : driver_(driver), session_(session), screenshots_(std::move(screenshots)) {}

common::Status TessaroWindow::attach(Deadline deadline) {
  auto found = driver_.application(kApplicationName, deadline);
  if (!found) return fail(found.error());
  application_ = std::move(*found);
  return common::ok();
}

common::Result<Element> TessaroWindow::find(Role role, const std::string& name, Deadline deadline) {
  return driver_.find(application_, role, name, deadline);
}

common::Result<Element> TessaroWindow::find(const ElementTest& test, const std::string& what, Deadline deadline) {
  return driver_.find(application_, test, what, deadline);
}

common::Status TessaroWindow::waitForName(const std::string& name, Deadline deadline) {
  auto found = find(Role::any, name, deadline);
  if (!found) return fail(found.error());
  return common::ok();
}

common::Status TessaroWindow::acceptPolicy(Deadline deadline) {
  auto bar = find(Role::scrollBar, kScrollDisclosure, deadline);
  if (!bar) return fail(bar.error().wrap("data policy"));
  auto accept = find(Role::pushButton, kAcceptButton, deadline);
  if (!accept) return fail(accept.error().wrap("data policy"));
  auto end = bar->maximumValue();
  if (!end) return fail(end.error().wrap("data policy"));
  if (auto scrolled = bar->setValue(*end); !scrolled) return fail(scrolled.error().wrap("data policy"));
  // The find above returns the button even while it is disabled, since lookup checks showing and
  // not enabled. This wait is therefore needed between the scroll and the press.
  if (!driver_.waitUntil([&] { return accept->enabled(); }, deadline)) {
    return fail("data policy: \"Accept & Continue\" stayed disabled after the scroll to the end",
                common::ErrorKind::kTimeout);
  }
  if (auto shot = screenshot("policy-scrolled"); !shot) return shot;
  if (auto pressed = accept->press(); !pressed) return fail(pressed.error().wrap("data policy"));
  return common::ok();
}

common::Status TessaroWindow::passStartUp(Deadline deadline) {
  auto next = find(
      [](const Element& e) {
        return e.role() == Role::pushButton && (e.name() == kSignInButton || e.name() == kContinueAnyway);
      },
      "\"Sign In\" or \"Continue Anyway\"", deadline);
  if (!next) return fail(next.error().wrap("start-up"));
  // The sign-in button already shows, so there is no warning to answer.
  if (next->name() == kSignInButton) return common::ok();
  if (auto shot = screenshot("hardware-warning"); !shot) return shot;
  if (auto pressed = next->press(); !pressed) return fail(pressed.error().wrap("start-up"));
  auto signIn = find(Role::pushButton, kSignInButton, deadline);
  if (!signIn) return fail(signIn.error().wrap("start-up"));
  return common::ok();
}

common::Status TessaroWindow::signIn(Deadline deadline) {
  if (auto started = passStartUp(deadline); !started) return started;
  auto button = find(Role::pushButton, kSignInButton, deadline);
  if (!button) return fail(button.error().wrap("sign-in"));
  if (auto shot = screenshot("sign-in"); !shot) return shot;
  if (auto pressed = button->press(); !pressed) return fail(pressed.error().wrap("sign-in"));
  // The connect button is the sign that signing in went through.
  auto power = find(Role::pushButton, kConnectButton, deadline);
  if (!power) return fail(power.error().wrap("sign-in"));
  return screenshot("connect-screen");
}

common::Status TessaroWindow::pressPower(const std::string& button, const std::string& badge, Deadline deadline) {
  auto power = find(Role::pushButton, button, deadline);
  if (!power) return fail(power.error());
  if (auto pressed = power->press(); !pressed) return pressed;
  // Names match exactly, so a badge reading "Not Connected" does not pass for "Connected".
  if (auto shown = waitForName(badge, deadline); !shown) return shown;
  return screenshot(fmt::format("badge-{}", badge));
}

common::Status TessaroWindow::screenshot(const std::string& step, const std::vector<Rect>& alsoShow) {
  if (screenshots_.empty()) return common::ok();
  auto area = shownArea(application_);
  for (const Rect& more : alsoShow) {
    // With no window area to start from, the first extra area begins the rectangle and takes the
    // place of the error.
    if (!area) {
      area = more;
      continue;
    }
    // Grows the rectangle as shownArea does: the far edges come first, while x and y are still the
    // old ones.
    const int right = std::max(area->x + area->width, more.x + more.width);
    const int bottom = std::max(area->y + area->height, more.y + more.height);
    area->x = std::min(area->x, more.x);
    area->y = std::min(area->y, more.y);
    area->width = right - area->x;
    area->height = bottom - area->y;
  }
  std::string name = step;
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  // The count goes up before the save, so a failed picture still uses up a number. A first step
  // "policy" gives "01-policy.png", and "badge-Not Connected" ends in "badge-Not-Connected.png".
  const std::string file = fmt::format("{}/{:02}-{}.png", screenshots_, ++shots_, name);
  // Without a window on the bus the whole screen is what there is to see.
  if (auto saved = session_.screenshot(file, area ? std::optional(*area) : std::nullopt); !saved) {
    return fail(saved.error().wrap("screenshot " + step));
  }
  return common::ok();
}

}  // namespace lab::ui
