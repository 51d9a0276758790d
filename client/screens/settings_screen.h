// Route "/settings": who is signed in (with the profile picture when there
// is one), the client's version, the data disclosure again, and "Sign Out",
// enabled only while signed in. Signing out disconnects a tunnel that is up
// first, then signs out fully (the browser step included) and hands the
// unauthorised state on, which returns the app to "/signIn". The disclosure
// covers the screen until its "OK" closes it. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QStackedLayout>
#include <QUrl>
#include <QWidget>

#include "client/navigation/navigator.h"
#include "client/screens/screen_actions.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"

namespace app {

class DataPolicyScreen;
class FilledButton;
class ListCard;
class SettingsCard;

inline constexpr char kNotSignedIn[] = "Not Signed In";
inline constexpr char kSignOutLabel[] = "Sign Out";
inline constexpr char kDisclosureCardTitle[] = "Data Collection & Use Disclosure";

// Who is signed in: a round picture (when there is one) beside the name and
// the e-mail address. Not a control: the name is its accessible name, the
// address its description.
class ProfileCard final : public QWidget {
 public:
  explicit ProfileCard(QWidget* parent = nullptr);

  void setLines(const QString& name, const QString& email);
  // A null image shows none.
  void setAvatar(const QImage& image);
  bool hasAvatar() const { return !avatar_.isNull(); }
  QString name() const { return name_; }
  QString email() const { return email_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QString email_;
  QImage avatar_;
};

class SettingsScreen final : public QWidget {
 public:
  // What the screen shows, reads and calls; what the references refer to
  // outlives the screen.
  struct Inputs {
    Navigator& navigator;
    SignInClient& signIn;
    const StateHolder<AuthState>& authState;
    AuthStateSetter& authStateSetter;
    const StateHolder<VpnUiState>& tunnel;
    ConnectionToggle& toggle;
    AvatarSource& avatars;
    // PlatformEx's productVersion and the build's short source revision.
    std::string productVersion;
    std::string sourceRevision;
    std::optional<DataPolicyLinks> policyLinks = std::nullopt;
  };
  explicit SettingsScreen(Inputs inputs, QWidget* parent = nullptr);

  ProfileCard* profileCard() const { return profile_; }
  // The disclosure while it covers the screen, else null.
  DataPolicyScreen* dataPolicy() const { return policy_; }

 private:
  void showAuthState(const AuthState& state);
  void onShowDataPolicy();
  void closeDataPolicy();
  QCoro::Task<> onSignOut();

  Inputs in_;
  QStackedLayout* pages_;
  QWidget* page_;
  ProfileCard* profile_;
  SettingsCard* version_;
  ListCard* disclosure_;
  FilledButton* sign_out_;
  DataPolicyScreen* policy_ = nullptr;
  // The picture shown, or being fetched, for the signed-in profile.
  QUrl avatar_address_;
  bool signing_out_ = false;
  Subscription auth_subscription_;
};

}  // namespace app
