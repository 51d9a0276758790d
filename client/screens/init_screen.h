// The full-window start-up progress screen: a spinner and a centred message.
// UI thread only.
#pragma once

#include <QLabel>
#include <QWidget>

namespace app {

class InitScreen final : public QWidget {
 public:
  explicit InitScreen(const QString& message, QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QString message() const { return message_->text(); }

 private:
  QLabel* message_;
};

}  // namespace app
