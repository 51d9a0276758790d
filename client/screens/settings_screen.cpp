/*
 * Builds the settings page, keeps its profile card and sign-out button in step with the
 * authentication state, and runs the sign-out. The watch on that state leads to showAuthState(),
 * which also starts the picture fetch; avatar_address_ ties a late picture to the profile it was
 * fetched for. The data policy is a second page in the same stacked layout, created on demand and
 * deleted on closing. onSignOut() is a coroutine that may outlive the screen, so it takes the
 * references it needs before waiting and reaches the screen through a guarded pointer afterwards.
 */
#include "client/screens/settings_screen.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "client/navigation/navigator.h"
#include "client/screens/data_policy_screen.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/card_column.h"
#include "client/widgets/filled_button.h"
#include "client/widgets/list_card.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_card.h"

namespace app {
namespace {

// The picture is 40 pixels across, which in a card 68 high leaves 14 above and 14 below.
constexpr int kAvatarRadius = 20;
constexpr int kCardHeight = 68;
constexpr int kLineGap = 2;

constexpr char16_t kVersionGlyph = 0xe88e;     // info
constexpr char16_t kDisclosureGlyph = 0xea17;  // policy

// Reads one text field of the profile. A field that is missing or not a string gives a null
// QString instead of an exception.
QString claim(const nlohmann::json& profile, const char* name) {
  auto it = profile.find(name);
  return it != profile.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

ProfileCard::ProfileCard(QWidget* parent) : QWidget(parent) {
  // The layout may stretch the width, while the height stays at that of sizeHint().
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProfileCard::setLines(const QString& name, const QString& email) {
  name_ = name;
  email_ = email;
  setAccessibleName(name);
  setAccessibleDescription(email);
  update();
}

void ProfileCard::setAvatar(const QImage& image) {
  avatar_ = image;
  update();
}

QSize ProfileCard::sizeHint() const { return {320, kCardHeight}; }

QSize ProfileCard::minimumSizeHint() const { return {2 * kSpace + 2 * kAvatarRadius, kCardHeight}; }

void ProfileCard::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  QPainterPath shape;
  // Inset by one pixel so that the antialiased edge is not cut off at the widget's border.
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, colors.tertiary);

  int left = kSpace;
  if (!avatar_.isNull()) {
    const QRectF circle(left, height() / 2.0 - kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius);
    // Cover the circle: the shorter side fills it, the longer is cut.
    const QSizeF source = avatar_.size();
    // Takes the largest centred square: an image of 300 by 200 gives side 200 and a crop starting
    // at (50, 0), so nothing is distorted.
    const qreal side = std::min(source.width(), source.height());
    const QRectF crop((source.width() - side) / 2, (source.height() - side) / 2, side, side);
    QPainterPath round;
    round.addEllipse(circle);
    // The clip would otherwise still apply to the text drawn below, so it is confined between
    // save() and restore().
    painter.save();
    painter.setClipPath(round);
    painter.drawImage(circle, avatar_, crop);
    painter.restore();
    left += 2 * kAvatarRadius + kSpace;
  }

  const int width = this->width() - left - kSpace;
  const QFontMetrics titleMetrics(cardTitleFont());
  const QFontMetrics subtitleMetrics(cardSubtitleFont());
  // An empty second line takes no room: the name is centred alone.
  const bool twoLines = !email_.isEmpty();
  // The lines are centred as one block. With font heights of 20 and 16 the block is 20 + 2 + 16 =
  // 38 and starts at (68 - 38) / 2 = 15.
  const int block = titleMetrics.height() + (twoLines ? kLineGap + subtitleMetrics.height() : 0);
  const int top = (height() - block) / 2;
  painter.setFont(cardTitleFont());
  painter.setPen(colors.onSurface);
  painter.drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   titleMetrics.elidedText(name_, Qt::ElideRight, width));
  if (!twoLines) return;
  painter.setFont(cardSubtitleFont());
  painter.setPen(colors.onSurfaceVariant);
  painter.drawText(QRect(left, top + titleMetrics.height() + kLineGap, width, subtitleMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, subtitleMetrics.elidedText(email_, Qt::ElideRight, width));
}

SettingsScreen::SettingsScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(std::move(inputs)),
      pages_(new QStackedLayout(this)),
      page_(new QWidget(this)),
      profile_(new ProfileCard),
      version_(new SettingsCard("Version")),
      disclosure_(new ListCard(kDisclosureCardTitle, kDisclosureGlyph)),
      sign_out_(new FilledButton(kSignOutLabel)) {
  auto* body = new CardColumn(page_);
  QVBoxLayout* column = body->column();
  column->addWidget(profile_);
  version_->setLeadingGlyph(kVersionGlyph);
  version_->setSubtitle(QString::fromStdString(in_.productVersion + " (" + in_.sourceRevision + ")"));
  column->addWidget(version_);
  disclosure_->setSubtitle("Tap to view");
  connect(disclosure_, &ListCard::clicked, this, [this] { onShowDataPolicy(); });
  column->addWidget(disclosure_);
  column->addSpacing(kSpaceSmall);
  connect(sign_out_, &QPushButton::clicked, this, [this] { onSignOut(); });
  column->addWidget(sign_out_);
  column->addStretch(1);

  layOutTitledPage(page_, "Settings", body, [this] { in_.navigator.pop(); });
  pages_->addWidget(page_);

  auth_subscription_ = in_.authState.watch([this](const AuthState& state) { showAuthState(state); });
  // Shows the state already held, so the page is filled before any later change arrives.
  showAuthState(in_.authState.state());
}

void SettingsScreen::showAuthState(const AuthState& state) {
  const auto* authorized = std::get_if<AuthAuthorized>(&state);
  // The signing_out_ test keeps the button disabled when a state change arrives in the middle of a
  // sign-out.
  sign_out_->setEnabled(authorized != nullptr && !signing_out_);
  if (authorized == nullptr) {
    profile_->setLines(kNotSignedIn, QString());
    profile_->setAvatar(QImage());
    // Forgetting the address makes a later sign-in with the same picture fetch it again, as the
    // image has just been removed.
    avatar_address_.clear();
    return;
  }
  const nlohmann::json& profile = authorized->profile;
  profile_->setLines(claim(profile, "given_name") + " " + claim(profile, "family_name"), claim(profile, "email"));
  const QUrl picture(claim(profile, "picture"));
  // A state change that leaves the picture's address alone keeps the image and starts no second
  // fetch.
  if (picture == avatar_address_) return;
  avatar_address_ = picture;
  // Removes the former picture at once, so it does not stand beside the new name while the fetch
  // runs or after it fails.
  profile_->setAvatar(QImage());
  if (picture.isEmpty()) return;
  QPointer<SettingsScreen> self(this);
  in_.avatars.fetchAvatar(picture, this, [self, picture](const QImage& image) {
    // A later profile may have replaced the one this picture belongs to.
    if (self && self->avatar_address_ == picture) self->profile_->setAvatar(image);
  });
}

void SettingsScreen::onShowDataPolicy() {
  // A non-null policy_ means the disclosure is already open; a second one would replace the only
  // pointer to the first.
  if (policy_ != nullptr) return;
  policy_ = new DataPolicyScreen(DataPolicyOptions{.onAccept = [this] { closeDataPolicy(); },
                                                   .acceptLabel = "OK",
                                                   .requireScrollToEnd = false,
                                                   .links = in_.policyLinks});
  pages_->addWidget(policy_);
  pages_->setCurrentWidget(policy_);
}

void SettingsScreen::closeDataPolicy() {
  if (policy_ == nullptr) return;
  pages_->setCurrentWidget(page_);
  // Takes the widget out of the layout without deleting it; that is left to deleteLater(), once
  // control is back in the event loop.
  pages_->removeWidget(policy_);
  // Its own button is calling.
  policy_->hide();
  policy_->deleteLater();
  policy_ = nullptr;
}

QCoro::Task<> SettingsScreen::onSignOut() {
  QPointer<SettingsScreen> self(this);
  // What the references refer to outlives the screen, which may be gone
  // after the wait.
  SignInClient& signIn = in_.signIn;
  const StateHolder<AuthState>& authState = in_.authState;
  AuthStateSetter& authStateSetter = in_.authStateSetter;
  // Set before the tunnel is toggled and before the wait, so that a state change during either
  // cannot enable the button again.
  signing_out_ = true;
  sign_out_->setEnabled(false);
  const VpnState& tunnel = in_.tunnel.state().vpnState;
  // The toggle works in both directions, so it is called only in these two states; with the tunnel
  // down it could connect instead.
  if (tunnel.is(VpnStateKind::connected) || tunnel.is(VpnStateKind::tunnelUnavailable)) in_.toggle.toggleConnection();
  std::optional<std::string> failure;
  try {
    co_await signIn.logout(false);
  } catch (const std::exception& e) {
    // Kept for later because the screen has to be restored after a failure as well as after a
    // success.
    failure = e.what();
  }
  if (self) {
    // Must come before showAuthState(), which derives the button's state from this flag. The
    // authentication state is read afresh, as it may have changed during the wait.
    self->signing_out_ = false;
    self->showAuthState(authState.state());
  }
  if (failure) {
    UiLogging::error("Sign-out failed: " + *failure);
    // After a failure no new state is handed on, so this path does not trigger the return to the
    // sign-in page.
    co_return;
  }
  // Last: the redirection to "/signIn" removes this screen.
  authStateSetter.setAuthState(signIn.authState());
}

}  // namespace app
