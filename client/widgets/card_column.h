// The scrolling column of the list and settings pages, with the screens'
// margins; `column()` takes the page's widgets from top to bottom. UI thread
// only.
#pragma once

#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

class CardColumn : public QScrollArea {
 public:
  explicit CardColumn(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
};

}  // namespace app
