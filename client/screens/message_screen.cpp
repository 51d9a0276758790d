/*
 * Fills the shared status page with a title and the given message but no button, and keeps a copy
 * for message(); the type argument does not affect what is built.
 */
#include "client/screens/message_screen.h"

#include "client/widgets/material.h"
#include "client/widgets/status_page.h"

namespace app {

MessageScreen::MessageScreen(MessageScreenType, const QString& message, QWidget* parent)
    : QWidget(parent), message_(message) {
  buildStatusPage(this, StatusPageContent{.icon = glyph::kErrorOutline,
                                          .title = QString("Halcyra Access"),
                                          .text = message,
                                          .actionLabel = std::nullopt,
                                          .onAction = {}});
}

}  // namespace app
