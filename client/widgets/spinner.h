// The Material circular progress indicator: an arc that turns while the
// widget is shown. Its timer runs only while visible, so a hidden spinner
// costs nothing. UI thread only.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace app {

class Spinner final : public QWidget {
 public:
  // `diameter` in logical pixels; the colour defaults to the theme's primary.
  explicit Spinner(int diameter, QWidget* parent = nullptr);

  void setColor(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
  std::optional<QColor> color_;
};

}  // namespace app
