/*
 * Fills an empty page with a column of labels and, when a label for it is given, a button. The
 * widgets become children of the page, which owns them, and the click handler keeps its own copy
 * of the callback, so the content may go away after the call.
 */
#include "client/widgets/status_page.h"

#include <QVBoxLayout>

#include "client/widgets/filled_button.h"
#include "client/widgets/material.h"

namespace app {

namespace {
constexpr int kIconSize = 64;
}  // namespace

void buildStatusPage(QWidget* page, const StatusPageContent& content) {
  const auto colors = materialColors(page->palette());
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kSpaceLarge, kSpaceLarge, kSpaceLarge, kSpaceLarge);
  column->setSpacing(kSpace);
  // This stretch and the equal one after the text share the free height, centring the labels in
  // the space above the button.
  column->addStretch(1);

  auto* icon = new QLabel(glyphText(content.icon), page);
  icon->setFont(materialIconFont(kIconSize));
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(QString("color: %1;").arg(colors.error.name()));
  icon->setAccessibleName("Error");
  column->addWidget(icon);

  if (content.title) {
    auto* title = new QLabel(*content.title, page);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    // Scales with the inherited font: 10 pt becomes 14.5 pt.
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAccessibleName(*content.title);
    column->addWidget(title);
  }

  auto* text = new QLabel(content.text, page);
  text->setObjectName("statusText");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAccessibleName(content.text);
  column->addWidget(text);
  column->addStretch(1);

  if (content.actionLabel) {
    auto* action = new FilledButton(*content.actionLabel, page);
    // With the page as context, the connection ends when the page is destroyed. An empty callback
    // makes the click do nothing.
    QObject::connect(action, &QPushButton::clicked, page, [onAction = content.onAction] {
      if (onAction) onAction();
    });
    column->addWidget(action);
  }
}

}  // namespace app
