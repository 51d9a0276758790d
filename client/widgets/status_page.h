// The layout the final screens share: a large icon in the error colour, an
// optional title, a centred text and an optional full-width button, in a
// centred column. UI thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

struct StatusPageContent {
  char16_t icon;
  std::optional<QString> title;
  QString text;
  std::optional<QString> actionLabel;
  std::function<void()> onAction;
};

// Lays the content out on `page`, which must have no layout yet.
void buildStatusPage(QWidget* page, const StatusPageContent& content);

}  // namespace app
