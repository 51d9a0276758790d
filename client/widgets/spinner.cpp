#include "client/widgets/spinner.h"

#include <QPainter>
#include <QPen>

#include "client/widgets/material.h"

namespace app {

namespace {
// 60 frames a second looks smooth; the turn takes a little over a second.
constexpr int kFrameMs = 16;
constexpr int kStepDegrees = 5;
}  // namespace

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  setAccessibleName("Loading");
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
  });
}

void Spinner::setColor(QColor color) {
  color_ = color;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal stroke = std::max<qreal>(2.0, width() / 10.0);
  QPen pen(color_.value_or(materialColors(palette()).primary), stroke);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  // A three-quarter arc; Qt's angles are in sixteenths of a degree.
  painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
  timer_.start();
  QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace app
