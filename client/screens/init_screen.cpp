/*
 * One set of widgets is built once, and setSettings() switches it between spinner and icon, with
 * or without a button, so the screen changes state without being rebuilt. The constructor ends
 * with the same call, after all widgets exist. The icon's error colour comes from the application
 * palette and is renewed on palette changes.
 */
#include "client/screens/init_screen.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "client/widgets/filled_button.h"
#include "client/widgets/material.h"
#include "client/widgets/spinner.h"

namespace app {

namespace {
constexpr int kIconSize = 64;
constexpr int kSpinnerSize = 48;
}  // namespace

InitScreen::InitScreen(InitScreenSettings settings, QWidget* parent)
    : QWidget(parent),
      spinner_(new Spinner(kSpinnerSize, this)),
      icon_(new QLabel(this)),
      message_(new QLabel(this)),
      action_(new FilledButton(QString(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSpaceLarge, kSpaceLarge, kSpaceLarge, kSpaceLarge);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  icon_->setFont(materialIconFont(kIconSize));
  icon_->setAlignment(Qt::AlignCenter);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  column->addSpacing(kSpaceLarge);
  message_->setObjectName("initMessage");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  // Plain text keeps a message with "<" or "&" from being read as markup.
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = message_->font();
  font.setPointSizeF(font.pointSizeF() * 1.15);
  message_->setFont(font);
  column->addWidget(message_);
  column->addStretch(1);
  action_->setObjectName("initAction");
  column->addWidget(action_);
  // The handler looks up the action at the click, so one connection serves whatever settings came
  // last.
  connect(action_, &QPushButton::clicked, this, [this] {
    if (settings_.onAction) settings_.onAction();
  });
  setSettings(std::move(settings));
}

void InitScreen::setSettings(InitScreenSettings settings) {
  settings_ = std::move(settings);
  message_->setText(settings_.message);
  message_->setAccessibleName(settings_.message);
  // Spinner and icon are never shown together, and the hidden one takes no room in the column.
  spinner_->setVisible(!settings_.icon);
  icon_->setVisible(settings_.icon.has_value());
  if (settings_.icon) icon_->setText(glyphText(*settings_.icon));
  action_->setVisible(static_cast<bool>(settings_.onAction));
  action_->setLabel(settings_.actionLabel);
  applyColors();
}

void InitScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColors();
  QWidget::changeEvent(event);
}

void InitScreen::applyColors() {
  const QString sheet = QString("color: %1;").arg(materialColors(QApplication::palette()).error.name());
  // The style sheet is set again only when the colour differs, which spares the label a needless
  // restyle.
  if (icon_->styleSheet() != sheet) icon_->setStyleSheet(sheet);
}

}  // namespace app
