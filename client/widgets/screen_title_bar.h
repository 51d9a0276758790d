// The top bar of the pushed screens: a round back button (accessible name
// "Back") and the screen's title. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace app {

class ScreenTitleBar final : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenTitleBar(const QString& title, QWidget* parent = nullptr);

  QString title() const { return title_->text(); }
  QAbstractButton* backButton() const { return back_; }

 signals:
  void backPressed();

 private:
  QAbstractButton* back_;
  QLabel* title_;
};

}  // namespace app
