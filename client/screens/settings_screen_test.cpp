/*
 * Runs the settings screen inside a real Navigator, clicks its controls and checks the profile
 * card, the sign-out sequence, the disclosure and the way back. The fixture itself serves as auth
 * state setter, tunnel toggle and avatar source, and it shares one event list with the recording
 * sign-in client, so the order of calls across all of them can be compared. A test sets the auth,
 * tunnel and avatar state first, then calls open(), then looks widgets up by accessible name.
 */
#include "client/screens/settings_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "client/navigation/app_shell.h"
#include "client/navigation/navigator.h"
#include "client/screens/data_policy_screen.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/filled_button.h"
#include "client/widgets/list_card.h"
#include "client/widgets/settings_card.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::findByName;
using testing::LogCapture;
using testing::pumpEvents;

// The expectations below derive from these claims: the given and family names joined by one space
// give "Ada Lovelace", and the picture address is the one the avatar source must be asked for.
const nlohmann::json kProfile = {{"sub", "lab|hx-user"},
                                 {"given_name", "Ada"},
                                 {"family_name", "Lovelace"},
                                 {"email", "ada@lab.example"},
                                 {"picture", "https://198.51.100.81/avatar/hx-user.png"}};

// Records the order in which the screen reaches the tunnel and the sign-in.
class SignOutRecorder final : public SignInClient {
 public:
  explicit SignOutRecorder(std::vector<std::string>& events) : events_(events) {}
  std::optional<std::string> currentAccessToken() const override { return std::nullopt; }
  QCoro::Task<AuthCredentials> getCredentials() override { co_return AuthCredentials{}; }
  QCoro::Task<> login() override { co_return; }
  // The call is recorded before the failure is raised, so a failed sign-out still leaves its entry
  // in the list. The state turns to unauthorized only when no failure is set. The exception
  // reaches the caller when it awaits the task.
  QCoro::Task<> logout(bool localOnly) override {
    events_.push_back(localOnly ? "logout(local)" : "logout(full)");
    if (failure) throw std::runtime_error(*failure);
    state = AuthUnauthorized{};
    co_return;
  }
  const AuthState& authState() const override { return state; }

  // Held apart from the fixture's auth_ holder: a logout changes this one, while auth_ changes
  // only through setState. A test that signs out more than once has to reset both.
  AuthState state = AuthAuthorized{kProfile};
  std::optional<std::string> failure;

 private:
  std::vector<std::string>& events_;
};

class SettingsScreenTest : public ::testing::Test,
                           public AuthStateSetter,
                           public ConnectionToggle,
                           public AvatarSource {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
  }

  void setAuthState(AuthState state) override {
    // Recorded before the holder changes, so anything a watcher triggers is listed after this
    // entry.
    events_.push_back("setAuthState");
    auth_.setState(std::move(state));
  }
  void toggleConnection() override { events_.push_back("toggleConnection"); }
  // The address is recorded whether or not a picture exists. With avatar_ set, the callback runs
  // inside this call; with avatar_ empty it is never called, which plays a picture that does not
  // arrive.
  void fetchAvatar(const QUrl& address, QObject*, std::function<void(const QImage&)> done) override {
    fetched_.push_back(address);
    if (avatar_) done(*avatar_);
  }

  // The connect screen in its frame with the settings pushed above it, as
  // the app has them.
  Navigator& open() {
    // The new navigator is built before the old one is deleted by the assignment. A second open()
    // in one test therefore invalidates each widget pointer and navigator reference taken from the
    // first.
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/signIn", [](Navigator&, const auto&) { return new QLabel("sign-in screen"); }},
                   {"/connect",
                    [this](Navigator& navigator, const auto&) {
                      return new AppShell(navigator, auth_, vpn_, nullptr, "/connect", new QLabel("connect screen"));
                    }},
                   {"/settings",
                    [this](Navigator& navigator, const auto&) {
                      return new SettingsScreen({.navigator = navigator,
                                                 .signIn = sign_in_,
                                                 .authState = auth_,
                                                 .authStateSetter = *this,
                                                 .tunnel = vpn_,
                                                 .toggle = *this,
                                                 .avatars = *this,
                                                 .productVersion = "1.4.0 build 17",
                                                 .sourceRevision = "0abc123"});
                    }}},
        "/connect");
    navigator_->resize(600, 440);
    navigator_->show();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a reference.
    EXPECT_TRUE(navigator_->push("/settings"));
    return *navigator_;
  }

  // Null when the widget on top is not the settings screen, for example after it has been closed.
  SettingsScreen* screen() const { return dynamic_cast<SettingsScreen*>(navigator_->currentWidget()); }
  // The lookup considers visible widgets only, so null means the button is either absent or
  // covered by something else.
  QAbstractButton* signOut() const { return findByName<QAbstractButton>(navigator_.get(), kSignOutLabel); }

  // Declared ahead of sign_in_, which keeps a reference to it.
  std::vector<std::string> events_;
  SignOutRecorder sign_in_{events_};
  StateHolder<AuthState> auth_{AuthAuthorized{kProfile}};
  StateHolder<VpnUiState> vpn_{VpnUiState{}};
  std::optional<QImage> avatar_;
  std::vector<QUrl> fetched_;
  // Declared last so that it is destroyed first: its screens hold references to the states, the
  // sign-in client and the fixture, which must still exist while the screens go away.
  std::unique_ptr<Navigator> navigator_;
};

TEST_F(SettingsScreenTest, SignedInShowsTheProfileWithItsPictureTheVersionAndAnEnabledSignOut) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  // Must be set before open(), since the picture is requested while the screen is being set up and
  // the fixture answers on the spot.
  avatar_ = picture;
  open();
  ProfileCard* profile = screen()->profileCard();
  EXPECT_EQ(profile->name(), "Ada Lovelace");
  EXPECT_EQ(profile->email(), "ada@lab.example");
  EXPECT_EQ(profile->accessibleName(), "Ada Lovelace");
  EXPECT_EQ(fetched_, std::vector<QUrl>{QUrl("https://198.51.100.81/avatar/hx-user.png")});
  EXPECT_TRUE(profile->hasAvatar());

  auto* version = findByName<SettingsCard>(navigator_.get(), "Version");
  ASSERT_NE(version, nullptr);
  // The subtitle is built from two inputs: the product version, then the source revision in
  // parentheses.
  EXPECT_EQ(version->subtitle(), "1.4.0 build 17 (0abc123)");
  auto* disclosure = findByName<ListCard>(navigator_.get(), kDisclosureCardTitle);
  ASSERT_NE(disclosure, nullptr);
  EXPECT_EQ(disclosure->subtitle(), "Tap to view");
  ASSERT_NE(signOut(), nullptr);
  EXPECT_TRUE(signOut()->isEnabled());
}

TEST_F(SettingsScreenTest, NotSignedInReadsNotSignedInWithNoPictureAndSignOutDisabled) {
  auth_.setState(AuthUnauthorized{});
  // A picture is on offer here, so the missing avatar shows that none was requested rather than
  // that none arrived.
  avatar_ = QImage(8, 8, QImage::Format_RGB32);
  open();
  ProfileCard* profile = screen()->profileCard();
  EXPECT_EQ(profile->name(), kNotSignedIn);
  EXPECT_EQ(profile->email(), "");
  EXPECT_FALSE(profile->hasAvatar());
  EXPECT_TRUE(fetched_.empty());
  ASSERT_NE(signOut(), nullptr);
  EXPECT_FALSE(signOut()->isEnabled());

  // The state changes under an open screen. The same card pointer is read again afterwards, so the
  // card has to be updated in place and not replaced.
  auth_.setState(AuthAuthorized{kProfile});
  EXPECT_EQ(profile->name(), "Ada Lovelace");
  EXPECT_TRUE(signOut()->isEnabled()) << "the screen follows the sign-in";
}

TEST_F(SettingsScreenTest, APictureThatDoesNotArriveLeavesTheCardWithoutOneAndAProfileWithoutNamesShowsBlanks) {
  // Signed in, but with a subject and nothing else. Two empty names joined by the space give " ",
  // which keeps this case distinct from the kNotSignedIn text.
  auth_.setState(AuthAuthorized{nlohmann::json{{"sub", "x"}}});
  open();
  ProfileCard* profile = screen()->profileCard();
  EXPECT_EQ(profile->name(), " ");
  EXPECT_EQ(profile->email(), "");
  EXPECT_TRUE(fetched_.empty()) << "no picture address, no fetch";

  auth_.setState(AuthAuthorized{kProfile});
  // avatar_ is empty in this test, so the fetch is counted but never answered, and the card must
  // still take the name without waiting for a picture.
  EXPECT_EQ(fetched_.size(), 1U);
  EXPECT_FALSE(profile->hasAvatar());
  EXPECT_EQ(profile->name(), "Ada Lovelace");
}

TEST_F(SettingsScreenTest, SigningOutWhileConnectedDisconnectsFirstThenSignsOutFullyAndShowsSignIn) {
  struct Row {
    const char* name;
    VpnState tunnel;
    std::vector<std::string> events;
  };
  // An unavailable tunnel counts as one that has to be switched off, just like a connected one.
  // Only the not connected row goes straight to the logout.
  const std::vector<Row> rows = {
      {"connected", VpnState::connected(), {"toggleConnection", "logout(full)", "setAuthState"}},
      {"tunnel unavailable", VpnState::tunnelUnavailable(), {"toggleConnection", "logout(full)", "setAuthState"}},
      {"not connected", VpnState::notConnected(), {"logout(full)", "setAuthState"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, and the previous row ended signed out, so the events and both
    // auth states are put back. Setting auth_ directly bypasses the fixture's setAuthState and
    // adds no event.
    events_.clear();
    auth_.setState(AuthAuthorized{kProfile});
    sign_in_.state = AuthAuthorized{kProfile};
    vpn_.setState(VpnUiState{}.copyWith({.vpnState = row.tunnel}));
    open();
    QTest::mouseClick(signOut(), Qt::LeftButton);
    // Sign-out runs as a coroutine, so the result is waited for. The whole route stack must become
    // the sign-in screen alone, leaving neither the connect screen nor the settings to go back to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator_->routes() == std::vector<QString>{"/signIn"}; }, 10'000));
    EXPECT_EQ(events_, row.events);
    EXPECT_TRUE(std::holds_alternative<AuthUnauthorized>(auth_.state()));
  }
}

TEST_F(SettingsScreenTest, AFailedSignOutIsNotShownAndLeavesTheStateAsItWas) {
  // The capture has to exist before the click, or the failure could be logged unseen.
  LogCapture log;
  sign_in_.failure = "Failed to clear the stored credentials: disk full";
  open();
  QTest::mouseClick(signOut(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("Sign-out failed: Failed to clear"); }, 10'000));
  // Gives late effects a chance to appear, so that the checks below do not pass merely because
  // they ran too early.
  pumpEvents();
  // The single entry shows that the failed logout is neither retried as a local one nor followed
  // by a change of the app's auth state.
  EXPECT_EQ(events_, std::vector<std::string>{"logout(full)"});
  EXPECT_TRUE(isAuthorized(auth_.state()));
  EXPECT_EQ(navigator_->routes(), (std::vector<QString>{"/connect", "/settings"}));
  EXPECT_TRUE(signOut()->isEnabled());
}

TEST_F(SettingsScreenTest, TheDisclosureOpensWithItsOkEnabledAtOnceAndOkClosesIt) {
  open();
  auto* disclosure = findByName<ListCard>(navigator_.get(), kDisclosureCardTitle);
  ASSERT_NE(disclosure, nullptr);
  QTest::mouseClick(disclosure, Qt::LeftButton);
  // Non-null only while the disclosure is open; after OK the same call has to give null.
  DataPolicyScreen* policy = screen()->dataPolicy();
  ASSERT_NE(policy, nullptr);
  EXPECT_TRUE(policy->isVisible());
  auto* ok = findByName<FilledButton>(policy, "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isEnabled()) << "no scrolling needed";
  EXPECT_EQ(signOut(), nullptr) << "the disclosure covers the settings";

  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(screen()->dataPolicy(), nullptr);
  EXPECT_NE(signOut(), nullptr);
  // The disclosure lives inside the settings screen and is no route of its own, so opening and
  // closing it leaves the stack as it was.
  EXPECT_EQ(navigator_->routes(), (std::vector<QString>{"/connect", "/settings"}));
}

TEST_F(SettingsScreenTest, TheBackButtonClosesTheScreen) {
  open();
  QTest::mouseClick(findByName<QAbstractButton>(navigator_.get(), "Back"), Qt::LeftButton);
  // Going back removes just the top entry; the connect screen below it stays.
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
}

}  // namespace
}  // namespace app
