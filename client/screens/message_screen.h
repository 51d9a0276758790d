// A full-window message that ends the normal flow: an error-outline icon,
// the product's name and the message. UI thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace app {

enum class MessageScreenType { error };

class MessageScreen final : public QWidget {
 public:
  MessageScreen(MessageScreenType type, const QString& message, QWidget* parent = nullptr);

  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace app
