// The top bar of the pushed screens: a round back button (accessible name
// "Back") and the screen's title. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>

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

// Lays out `page`, which has no layout yet, as a pushed screen: the title
// bar, whose back button calls `onBack`, above `body`.
void layOutTitledPage(QWidget* page, const QString& title, QWidget* body, std::function<void()> onBack);

}  // namespace app
