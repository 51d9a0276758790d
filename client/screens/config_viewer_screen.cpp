/*
 * Shows the chosen network's Nebula configuration as read-only YAML, with certificate redaction
 * requested from the generator. The page follows the connection holder: each change generates the
 * text again, and the view is touched only when the text differs.
 */
#include "client/screens/config_viewer_screen.h"

#include <QFontDatabase>
#include <QScrollBar>

#include <memory>
#include <string>

#include "client/services/nebula_config/nebula_config_generator.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"

namespace app {

ConfigViewerScreen::ConfigViewerScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection,
                                       QWidget* parent)
    : QWidget(parent), navigator_(navigator), connection_(connection), view_(new QPlainTextEdit(this)) {
  view_->setReadOnly(true);
  // Set after setReadOnly, which chooses interaction flags of its own; this adds selection by
  // keyboard.
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view_->document()->setDocumentMargin(kSpace);
  view_->setAccessibleName(kNebulaConfigTextName);
  // The page's own background, not a text field's.
  view_->viewport()->setAutoFillBackground(false);
  view_->setStyleSheet("QPlainTextEdit { background: transparent; }");

  layOutTitledPage(this, "Nebula Config", view_, [this] { navigator_.pop(); });

  connection_subscription_ = connection_.watch([this](const ConnectionInfo& current) { regenerate(current); });
  // Fills the page for the connection present at opening; the watcher above takes care of later
  // changes.
  regenerate(connection_.state());
}

void ConfigViewerScreen::regenerate(const ConnectionInfo& connection) {
  QString text;
  // Null both when no network is chosen and when the network is of another class.
  auto network = std::dynamic_pointer_cast<NebulaNetwork>(connection.network);
  if (!network) {
    text = "No network is chosen.";
  } else {
    // A failure is logged and its message takes the place of the configuration, so the exception
    // does not escape into the holder that reported the change.
    try {
      text = QString::fromStdString(
          NebulaConfigGenerator::generateYamlConfig(*network, connection.exitNode, {.redactCerts = true}));
    } catch (const std::exception& e) {
      UiLogging::log(std::string("Nebula config viewer: ") + e.what());
      text = QString::fromStdString(e.what());
    }
  }
  // Setting even the same text again would drop the reader's selection and cursor.
  if (text == view_->toPlainText()) return;
  // A new configuration keeps the reader's place as far as it goes.
  const int position = view_->verticalScrollBar()->value();
  view_->setPlainText(text);
  // The scroll bar limits the value to its new range: a position of 120 in a text that now scrolls
  // only to 80 ends at 80.
  view_->verticalScrollBar()->setValue(position);
}

}  // namespace app
