#include "client/screens/init_screen.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace app {

InitScreen::InitScreen(const QString& message, QWidget* parent) : QWidget(parent), message_(new QLabel(message)) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  // A range of 0..0 is Qt's busy indicator: the spinner of the screen.
  auto* spinner = new QProgressBar(this);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(240);
  column->addWidget(spinner, 0, Qt::AlignHCenter);
  message_->setParent(this);
  message_->setObjectName("initMessage");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  column->addSpacing(16);
  column->addWidget(message_, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void InitScreen::setMessage(const QString& message) { message_->setText(message); }

}  // namespace app
