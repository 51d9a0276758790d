// A button that paints itself. It knows whether the pointer is over it and
// whether its focus came from the keyboard, the one case its focus ring
// shows; each change repaints it. UI thread only.
#pragma once

#include <QAbstractButton>

namespace app {

class PressableSurface : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PressableSurface(QWidget* parent = nullptr) : QAbstractButton(parent) {}

 protected:
  bool hovered() const { return hovered_; }
  bool keyboardFocus() const { return keyboard_focus_; }
  // For surfaces whose shape is not their rectangle.
  void setHovered(bool hovered);

  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool hovered_ = false;
  bool keyboard_focus_ = false;
};

}  // namespace app
