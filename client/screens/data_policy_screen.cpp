/*
 * Builds the disclosure page, a scrolling column of logo, heading, text and links above a fixed
 * accept button, and decides when that button may be pressed. Two paths open the gate: the scroll
 * bar coming near its end, and a window so tall that nothing needs scrolling. Both lead to one
 * flag that is set once and never cleared, from which the button's enabled state is derived. Link
 * clicks go to the launcher in the options, and a missing address or an exception ends in the log.
 */
#include "client/screens/data_policy_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "client/utils/ui_logging.h"
#include "client/widgets/filled_button.h"
#include "client/widgets/material.h"
#include "client/widgets/tessaro_logo.h"

namespace app {

// The button's name within the sentence comes from kAcceptAndContinueLabel, so it follows a change
// to that constant. The result is used both as the label's text and as its accessible name.
QString dataPolicyText() {
  return QStringLiteral(
             "Halcyra Access may use a VPN connection to route your network traffic through Korvane's Halcyra threat "
             "intelligence gateway and associated security services hosted in Korvane's cloud infrastructure.\n\n"
             "If the VPN is active, the Access application may collect certain information including:\n\n"
             "\u2022 Email address and user name\n"
             "\u2022 Network traffic metadata (connection timestamps, data volume, server addresses)\n"
             "\u2022 Device identifiers for licensing and support\n"
             "\u2022 Crash and performance diagnostics\n\n"
             "This data is used solely to provide and improve the Halcyra services. Your data will not be sold or "
             "shared with third parties for advertising purposes.By tapping ") +
         "\"" + kAcceptAndContinueLabel + "\"" +
         " you consent to this data collection as described in our Privacy Policy, Terms of Service and Legal "
         "Notices.";
}

DataPolicyScreen::DataPolicyScreen(DataPolicyOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), scroll_(new QScrollArea(this)) {
  // Created without a parent, because scroll_->setWidget below takes ownership of the page and,
  // with it, of everything in the column.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kSpaceLarge, kSpaceLarge, kSpaceLarge, kSpaceLarge);
  column->setSpacing(kSpace);

  auto* logo = new TessaroLogo(page);
  column->addWidget(logo);

  auto* heading = new QLabel(kDataPolicyHeading, page);
  heading->setObjectName("dataPolicyHeading");
  heading->setWordWrap(true);
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.45);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  heading->setAccessibleName(kDataPolicyHeading);
  column->addWidget(heading);

  auto* body = new QLabel(dataPolicyText(), page);
  body->setObjectName("dataPolicyText");
  body->setWordWrap(true);
  // Plain text keeps QLabel from guessing at markup, so the line breaks appear as written.
  body->setTextFormat(Qt::PlainText);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->setAccessibleName(dataPolicyText());
  column->addWidget(body);

  // The links keep pointers into options_.links for their click handlers. That member must stay
  // unchanged after construction, or the handlers would read a stale address. Without links each
  // of them gets null.
  const auto* links = options_.links ? &*options_.links : nullptr;
  column->addSpacing(kSpaceSmall);
  column->addWidget(buildLink("View Privacy Policy", links ? &links->privacyPolicy : nullptr));
  column->addWidget(buildLink("View Legal Notice", links ? &links->legalNotice : nullptr));
  column->addWidget(buildLink("View Terms of Service", links ? &links->termsOfService : nullptr));
  column->addStretch(1);

  scroll_->setWidget(page);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // A bar that is always present takes its width from the start, so the text does not wrap anew
  // when scrolling becomes necessary.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->verticalScrollBar()->setAccessibleName(kDisclosureScrollBarName);
  // The signal comes only when the value changes. Text that fits never triggers it, which is why
  // checkWholeTextVisible exists beside it.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { noteScrollPosition(); });

  // accept_ has no value until this line, while the scroll handler above can reach it through
  // updateAcceptEnabled; nothing may move the bar before this point.
  accept_ = new FilledButton(options_.acceptLabel, this);
  accept_->setObjectName("dataPolicyAccept");
  connect(accept_, &QPushButton::clicked, this, [this] {
    if (options_.onAccept) options_.onAccept();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, kSpace);
  layout->setSpacing(kSpace);
  layout->addWidget(scroll_, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(kSpaceLarge, 0, kSpaceLarge, 0);
  buttonRow->addWidget(accept_);
  layout->addLayout(buttonRow);
  // Sets the starting state once the button exists: disabled if scrolling is required, enabled
  // otherwise.
  updateAcceptEnabled();
}

// The button has no parent until the caller adds it to the column. The address is captured as a
// pointer, so it must live as long as the button; null is allowed and is dealt with on click.
QWidget* DataPolicyScreen::buildLink(const QString& label, const std::string* address) {
  auto* link = new QPushButton(label);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setAccessibleName(label);
  QFont font = link->font();
  font.setUnderline(true);
  link->setFont(font);
  link->setStyleSheet(QString("QPushButton { color: %1; border: none; text-align: left; padding: 4px 0; }"
                              "QPushButton:focus { outline: none; text-decoration: underline; }")
                          .arg(materialColors(palette()).primary.name()));
  connect(link, &QPushButton::clicked, this, [this, label, address] { openLink(label, address); });
  return link;
}

void DataPolicyScreen::openLink(const QString& label, const std::string* address) {
  if (address == nullptr) {
    UiLogging::error("No address configured for \"" + label.toStdString() + "\"");
    return;
  }
  // Qt does not support exceptions passing through its event loop, so a failure of the launcher is
  // logged here and the screen carries on.
  try {
    options_.openUrl(QUrl(QString::fromStdString(*address)));
  } catch (const std::exception& e) {
    UiLogging::error(e.what());
  }
}

void DataPolicyScreen::noteScrollPosition() {
  const QScrollBar* bar = scroll_->verticalScrollBar();
  // With a maximum of 500 the gate opens from 480 on, and 479 is still too early. If the whole
  // range is 20 px or less, the first movement is enough.
  if (bar->value() >= bar->maximum() - kScrolledToEndMargin) markScrolledToEnd();
}

// Works in one direction only: scrolling back up or shrinking the window later does not disable
// the button again.
void DataPolicyScreen::markScrolledToEnd() {
  if (scrolled_to_end_) return;
  scrolled_to_end_ = true;
  updateAcceptEnabled();
}

void DataPolicyScreen::updateAcceptEnabled() {
  accept_->setEnabled(!options_.requireScrollToEnd || scrolled_to_end_);
}

// A window tall enough to show the whole text offers nothing to scroll; the
// text has then been in view entirely, which is what the gate asks for.
void DataPolicyScreen::checkWholeTextVisible() {
  // Before the screen is shown, a maximum of 0 need not mean that the text fits, so an invisible
  // screen does not count.
  if (isVisible() && scroll_->verticalScrollBar()->maximum() == 0) markScrolledToEnd();
}

void DataPolicyScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The zero timer lets the check run from the event loop, after the pending layout work has given
  // the bar its range. With this as context the call is dropped if the screen is destroyed first.
  QTimer::singleShot(0, this, [this] { checkWholeTextVisible(); });
}

void DataPolicyScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Enlarging the window can bring the whole text into view without any scrolling, so each resize
  // repeats the check.
  QTimer::singleShot(0, this, [this] { checkWholeTextVisible(); });
}

}  // namespace app
