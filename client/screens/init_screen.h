// The full-window start-up progress screen: a spinner (or an icon) and a
// centred message, with an optional full-width action button. UI thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class FilledButton;
class Spinner;

struct InitScreenSettings {
  QString message;
  // With an action the screen shows a button labelled `actionLabel`.
  std::function<void()> onAction = {};
  QString actionLabel = {};
  // A Material glyph drawn in the error colour instead of the spinner.
  std::optional<char16_t> icon = std::nullopt;
};

class InitScreen final : public QWidget {
 public:
  explicit InitScreen(InitScreenSettings settings, QWidget* parent = nullptr);

  void setSettings(InitScreenSettings settings);
  QString message() const { return message_->text(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();

  InitScreenSettings settings_;
  Spinner* spinner_;
  QLabel* icon_;
  QLabel* message_;
  FilledButton* action_;
};

}  // namespace app
