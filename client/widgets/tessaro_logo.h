// The product's logo block: our own mark (a hexagon holding a small mesh of
// nodes) in the theme's primary colour, then " Halcyra®" and "Access",
// centred in a column. The mark's dark or light variant follows the palette.
// Everything shrinks together, never grows, when the space is smaller than
// the natural size. UI thread only.
#pragma once

#include <QWidget>

namespace app {

class TessaroLogo final : public QWidget {
 public:
  explicit TessaroLogo(QWidget* parent = nullptr);

  // Which variant the current palette picks.
  bool darkVariant() const;
  // The factor (at most 1) that the block is drawn at for the current size.
  double scale() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app
