// The Material filled button of the screens' main actions ("Sign In",
// "Accept & Continue", ...): full width, pill-shaped, in the theme's primary
// colour, dimmed while disabled. Its accessible name is its text. UI thread
// only.
#pragma once

#include <QPushButton>

namespace app {

class FilledButton final : public QPushButton {
 public:
  explicit FilledButton(const QString& text, QWidget* parent = nullptr);

  void setLabel(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyStyle();
};

}  // namespace app
