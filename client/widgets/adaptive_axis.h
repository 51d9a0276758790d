// Two parts that stand one above the other when the space allows, else side by
// side, with a fixed spacing between them. The choice is made from the axis's
// own size on each resize. UI thread only.
//
// Vertical: the first part at its preferred height over the second, which
// takes at most its preferred height; the pair is centred. Horizontal: the
// second part at the end, as wide as the smallest of its preferred width, the
// height, and what the first part's minimum width leaves; the first part takes
// the free width. Either part is centred in its share when its maximum width
// is smaller.
#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

namespace app {

class AdaptiveAxis final : public QWidget {
  Q_OBJECT

 public:
  // True chooses the vertical arrangement for the available size.
  using Predicate = std::function<bool(QSize available)>;
  // Vertical when the available height is more than `height`.
  static Predicate tallerThan(int height) {
    return [height](QSize available) { return available.height() > height; };
  }

  // Takes both parts as its children.
  AdaptiveAxis(QWidget* first, QWidget* second, Predicate vertical, int spacing, QWidget* parent = nullptr);

  // The arrangement of the last layout pass.
  bool vertical() const { return vertical_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void arrange();

  QWidget* first_;
  QWidget* second_;
  Predicate predicate_;
  int spacing_;
  bool vertical_ = false;
};

}  // namespace app
