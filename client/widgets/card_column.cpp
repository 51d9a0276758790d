#include "client/widgets/card_column.h"

#include "client/widgets/material.h"

namespace app {

CardColumn::CardColumn(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(kSpace, kSpaceSmall, kSpace, kSpace);
  column_->setSpacing(kSpaceSmall);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
}

}  // namespace app
