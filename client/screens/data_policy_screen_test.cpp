#include "client/screens/data_policy_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "test_support/qt/qt_app.h"

namespace app {
namespace {

class DataPolicyScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::offscreenApp(); }

  // The callbacks capture the fixture, so the returned screen must not outlive the test body.
  // Events are not pumped here: right after the call the scroll range may not be settled yet.
  std::unique_ptr<DataPolicyScreen> show(bool requireScroll, QSize size = {600, 440}) {
    auto screen = std::make_unique<DataPolicyScreen>(DataPolicyOptions{
        .onAccept = [this] { ++accepted_; },
        .acceptLabel = "Accept & Continue",
        .requireScrollToEnd = requireScroll,
        .links = DataPolicyLinks{"https://p.example/privacy", "https://p.example/legal", "https://p.example/terms"},
        .openUrl = [this](const QUrl& url) { opened_.push_back(url.toString()); }});
    screen->resize(size);
    screen->show();
    return screen;
  }
  // Returns the first match or null. Links and the accept button are both push buttons, so one
  // lookup serves for either.
  static QPushButton* button(QWidget* screen, const QString& name) {
    for (auto* b : screen->findChildren<QPushButton*>()) {
      if (b->accessibleName() == name) return b;
    }
    return nullptr;
  }
  static QScrollBar* scrollBar(QWidget* screen) {
    for (auto* bar : screen->findChildren<QScrollBar*>()) {
      if (bar->accessibleName() == kDisclosureScrollBarName) return bar;
    }
    return nullptr;
  }

  int accepted_ = 0;
  std::vector<QString> opened_;
};

TEST_F(DataPolicyScreenTest, AcceptIsEnabledWithinTwentyPixelsOfTheEndAndStaysEnabled) {
  auto screen = show(true);
  auto* accept = button(screen.get(), "Accept & Continue");
  auto* bar = scrollBar(screen.get());
  ASSERT_NE(accept, nullptr);
  ASSERT_NE(bar, nullptr);
  // Waits until layout has given the bar its range. More than 40 px also ensures that the
  // positions tested below lie clear of the start, where the button has to be disabled.
  QTRY_VERIFY(bar->maximum() > 40);
  EXPECT_FALSE(accept->isEnabled());
  // With a maximum of 300 this is 279, one pixel short of the margin; the next step to 280 is the
  // first position that counts.
  bar->setValue(bar->maximum() - 21);
  EXPECT_FALSE(accept->isEnabled()) << "21 px short of the end is not the end";
  bar->setValue(bar->maximum() - 20);
  EXPECT_TRUE(accept->isEnabled());
  // Back at the top the button has to stay enabled, since reaching the end once is enough.
  bar->setValue(0);
  EXPECT_TRUE(accept->isEnabled());
  accept->click();
  EXPECT_EQ(accepted_, 1);
}

// No waiting is needed, because the constructor already sets the button's state.
TEST_F(DataPolicyScreenTest, WithoutTheScrollRequirementTheButtonStartsEnabled) {
  auto screen = show(false);
  EXPECT_TRUE(button(screen.get(), "Accept & Continue")->isEnabled());
}

// At 2000 px height the text fits, so the bar never moves and only the check posted on show or
// resize can enable the button. That check runs from the event loop, hence the wait.
TEST_F(DataPolicyScreenTest, AWindowShowingTheWholeTextNeedsNoScroll) {
  auto screen = show(true, {1200, 2000});
  auto* accept = button(screen.get(), "Accept & Continue");
  QTRY_VERIFY(accept->isEnabled());
}

TEST_F(DataPolicyScreenTest, TextIsTheDisclosureAndLinksOpenTheirPages) {
  auto screen = show(true);
  const QString text = dataPolicyText();
  EXPECT_TRUE(text.startsWith("Halcyra Access may use a VPN connection"));
  // Covers the place where the button's label is spliced into the text, including its quotes and
  // the spacing around it.
  EXPECT_TRUE(text.contains("advertising purposes.By tapping \"Accept & Continue\" you consent"));
  EXPECT_TRUE(text.endsWith("Privacy Policy, Terms of Service and Legal Notices."));
  EXPECT_TRUE(text.contains("\n\n\u2022 Email address and user name\n\u2022 Network traffic metadata"));
  bool shown = false;
  for (auto* label : screen->findChildren<QLabel*>()) shown = shown || label->text() == text;
  EXPECT_TRUE(shown);
  for (const char* name : {"View Privacy Policy", "View Legal Notice", "View Terms of Service"}) {
    auto* link = button(screen.get(), name);
    ASSERT_NE(link, nullptr) << name;
    link->click();
  }
  // The addresses are compared in click order, so two links with their targets swapped would fail
  // even though all three pages were opened.
  EXPECT_EQ(opened_, (std::vector<QString>{"https://p.example/privacy", "https://p.example/legal",
                                           "https://p.example/terms"}));
}

}  // namespace
}  // namespace app
