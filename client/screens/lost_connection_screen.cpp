/*
 * Fills the shared status page with an error icon, a fixed text and one button, without a title;
 * the exit callback is moved into the page content as the button's action.
 */
#include "client/screens/lost_connection_screen.h"

#include "client/widgets/material.h"
#include "client/widgets/status_page.h"

namespace app {

LostConnectionScreen::LostConnectionScreen(std::function<void()> exitApplication, QWidget* parent) : QWidget(parent) {
  buildStatusPage(this, StatusPageContent{.icon = glyph::kError,
                                          .title = std::nullopt,
                                          .text = kLostConnectionText,
                                          .actionLabel = QString(kCloseApplicationLabel),
                                          .onAction = std::move(exitApplication)});
}

}  // namespace app
