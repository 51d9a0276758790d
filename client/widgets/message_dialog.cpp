/*
 * Shows a message through the host's native dialog channel and falls back to a dialog built here
 * when the reply is anything but a value. The reply handler owns copies of what it needs, and the
 * completion callback is moved along whichever path is taken. Neither path blocks the caller: the
 * fallback is opened, not executed, and reports through its finished signal.
 */
#include "client/widgets/message_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>

#include "common/module_messages/method_channel.h"

namespace app {
namespace {

constexpr char kNativeDialogsChannel[] = "ai.korvane.halcyra-access/NativeDialogs";

void showInAppDialog(QWidget* context, const QString& message, std::function<void()> done) {
  // Deletes itself once closed, so no caller has to hold the pointer; until then it belongs to
  // `context`.
  auto* dialog = new QDialog(context);
  dialog->setObjectName("inAppErrorDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle("Error");
  auto* layout = new QVBoxLayout(dialog);

  auto* title_row = new QHBoxLayout();
  auto* icon = new QLabel(dialog);
  icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(24, 24));
  title_row->addWidget(icon);
  auto* title = new QLabel("Error", dialog);
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  title_row->addWidget(title, 1);
  layout->addLayout(title_row);

  auto* body = new QLabel(message);
  // The default format guesses, and would render a message that looks like HTML as markup.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of the label, which was created without a parent. Being
  // resizable, it fits the label to its width, so long text wraps and scrolls vertically.
  scroll->setWidget(body);
  layout->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons);

  // finished covers OK as well as Escape and the window's close button, so `done` runs for each of
  // them; connecting to accepted would miss the last two.
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int) {
    if (done) done();
  });
  dialog->resize(420, 240);
  dialog->open();
}

}  // namespace

void showMessageDialog(common::module_messages::BinaryMessenger& messenger, QWidget* context, const QString& title,
                       const QString& message, MessageDialogType type, std::function<void()> done) {
  using common::module_messages::MethodError;
  using common::module_messages::MethodReply;
  using common::module_messages::Value;
  using common::module_messages::ValueMap;

  QPointer<QWidget> alive(context);
  common::module_messages::MethodChannel channel(messenger, kNativeDialogsChannel);
  // The type travels as the enum's number, for example 2 for a warning, so those numbers are part
  // of the protocol with the host.
  ValueMap args{{"title", Value(title.toStdString())},
                {"message", Value(message.toStdString())},
                {"type", Value(static_cast<int>(type))}};
  channel.invokeMethod(
      "showNativeDialog", Value(std::move(args)),
      [alive, message, done = std::move(done)](const MethodReply& reply) mutable {
        if (std::holds_alternative<Value>(reply)) {
          if (done) done();
          return;
        }
        // Stands when the reply is neither a value nor a MethodError. An error with code
        // "unavailable" and message "no boxes today" turns it into "PlatformException(unavailable,
        // no boxes today)".
        std::string failure = "not implemented";
        if (const auto* err = std::get_if<MethodError>(&reply)) {
          std::printf("Platform error showing native dialog: %s\n", err->message.c_str());
          failure = "PlatformException(" + err->code + ", " + err->message + ")";
        }
        std::printf("Failed to show native error dialog: %s\n", failure.c_str());
        std::fflush(stdout);
        // The context may have been destroyed before the reply came, or have been null from the
        // start; the QPointer reads as null in both cases.
        if (!alive) {
          if (done) done();
          return;
        }
        showInAppDialog(alive, message, std::move(done));
      });
}

}  // namespace app
