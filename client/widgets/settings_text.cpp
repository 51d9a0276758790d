/*
 * Builds the small text and rule widgets of a page. The three text makers share one label class
 * and differ in the colour function they hand it, which is run again on each palette change, and
 * in font, wrapping and selection. The divider has a fixed colour and takes no part in this.
 */
#include "client/widgets/settings_text.h"

#include <QEvent>

#include <functional>

#include "client/widgets/material.h"

namespace app {
namespace {

constexpr int kCaptionPixelSize = 14;

// A label whose text colour follows a Material role of the current theme.
class RoleLabel final : public QLabel {
 public:
  RoleLabel(const QString& text, std::function<QColor(const MaterialColors&)> role, QWidget* parent)
      : QLabel(text, parent), role_(std::move(role)) {
    // Markup in the text, such as "<b>", is shown literally.
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    applyColor();
  }

 protected:
  void changeEvent(QEvent* event) override {
    // setPalette() in applyColor() leads back here; the second pass finds the colour already set
    // and returns, which ends the recursion.
    if (event->type() == QEvent::PaletteChange) applyColor();
    QLabel::changeEvent(event);
  }

 private:
  void applyColor() {
    const QColor color = role_(materialColors(palette()));
    // Setting the colour is itself a palette change: only a new one is set.
    if (palette().color(QPalette::WindowText) == color) return;
    // Starts from the current palette so that the other roles keep their colours.
    QPalette shade = palette();
    shade.setColor(QPalette::WindowText, color);
    setPalette(shade);
  }

  std::function<QColor(const MaterialColors&)> role_;
};

}  // namespace

QLabel* makeBodyText(const QString& text, QWidget* parent) {
  auto* label = new RoleLabel(
      text, [](const MaterialColors& c) { return c.onSurfaceVariant; }, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
  auto* label = new RoleLabel(
      text, [](const MaterialColors& c) { return c.primary; }, parent);
  // Changing a copy of the label's own font keeps its family.
  QFont font = label->font();
  font.setPixelSize(kCaptionPixelSize);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QLabel* makeErrorText(QWidget* parent) {
  auto* label = new RoleLabel(
      QString(), [](const MaterialColors& c) { return c.error; }, parent);
  label->setFont(cardSubtitleFont());
  label->setWordWrap(true);
  return label;
}

QFrame* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // The frame has no shape of its own, so the filled background is all that is drawn.
  line->setAutoFillBackground(true);
  QPalette shade = line->palette();
  // Alpha 0x60 is 96 of 255, about 38 percent, so the grey blends with a light or a dark page
  // alike.
  shade.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80, 0x60));
  line->setPalette(shade);
  return line;
}

}  // namespace app
