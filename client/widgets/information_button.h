// A tappable card: a bold title with a chevron, a bold value and a detail
// line, on a rounded card in the theme's tertiary colour. Clicking it, or
// Space or Enter while it has the focus, emits clicked(). Its accessible name
// is the title and its accessible description "<value>, <detail>". UI thread
// only.
#pragma once

#include <QString>

#include "client/widgets/pressable_surface.h"

namespace app {

class InformationButton final : public PressableSurface {
  Q_OBJECT

 public:
  explicit InformationButton(const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setValue(const QString& value);
  void setDetail(const QString& detail);
  QString title() const { return title_; }
  QString value() const { return value_; }
  QString detail() const { return detail_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void updateAccessibility();

  QString title_;
  QString value_;
  QString detail_;
};

}  // namespace app
