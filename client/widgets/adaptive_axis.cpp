/*
 * Places two child widgets by hand, without a QLayout. A resize and a child's layout request both
 * lead to arrange, which asks the predicate for the direction and sets both geometries from the
 * current size. The size hints describe the side by side form whichever direction is in use.
 */
#include "client/widgets/adaptive_axis.h"

#include <QEvent>

#include <algorithm>
#include <utility>

namespace app {
namespace {

// `share` narrowed to the widget's maximum width, centred.
QRect centredIn(const QRect& share, const QWidget* widget) {
  // A share 400 wide and a maximum of 300 leave 100 over, so the result starts 50 further right.
  const int width = std::min(share.width(), widget->maximumWidth());
  return {share.x() + (share.width() - width) / 2, share.y(), width, share.height()};
}

}  // namespace

AdaptiveAxis::AdaptiveAxis(QWidget* first, QWidget* second, Predicate vertical, int spacing, QWidget* parent)
    : QWidget(parent), first_(first), second_(second), predicate_(std::move(vertical)), spacing_(spacing) {
  first_->setParent(this);
  second_->setParent(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize AdaptiveAxis::sizeHint() const {
  const QSize a = first_->sizeHint();
  const QSize b = second_->sizeHint();
  return {a.width() + spacing_ + b.width(), std::max(a.height(), b.height())};
}

QSize AdaptiveAxis::minimumSizeHint() const {
  const QSize a = first_->minimumSizeHint();
  const QSize b = second_->minimumSizeHint();
  return {a.width() + spacing_ + b.width(), std::max(a.height(), b.height())};
}

void AdaptiveAxis::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

bool AdaptiveAxis::event(QEvent* event) {
  // A part whose size hint changed asks its parent for a new layout.
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void AdaptiveAxis::arrange() {
  const QSize available = size();
  vertical_ = predicate_(available);
  if (vertical_) {
    // An explicit minimum may exceed the size hint, so the larger of the two counts, capped at the
    // height there is.
    const int first_height =
        std::min(available.height(), first_->sizeHint().expandedTo(first_->minimumSize()).height());
    const int room = std::max(0, available.height() - first_height - spacing_);
    const int second_height = std::min(room, second_->sizeHint().expandedTo(second_->minimumSize()).height());
    // With height 600, parts of 200 and 300 and spacing 20, top is 80 / 2 = 40 and the second part
    // starts at 260.
    const int top = (available.height() - first_height - spacing_ - second_height) / 2;
    first_->setGeometry(centredIn({0, top, available.width(), first_height}, first_));
    second_->setGeometry(
        centredIn({0, top + first_height + spacing_, available.width(), second_height}, second_));
    return;
  }
  // With 500 by 200, spacing 20, a preferred width of 240 and a first minimum of 300, the
  // candidates are 240, 200 and 180. The side becomes 180 and the first part gets 300. The outer
  // max stops a narrow axis from giving a negative width.
  const int side = std::max(0, std::min({second_->sizeHint().width(), available.height(),
                                         available.width() - spacing_ - first_->minimumSizeHint().width()}));
  const int first_width = std::max(0, available.width() - spacing_ - side);
  first_->setGeometry(centredIn({0, 0, first_width, available.height()}, first_));
  second_->setGeometry(centredIn({available.width() - side, 0, side, available.height()}, second_));
}

}  // namespace app
