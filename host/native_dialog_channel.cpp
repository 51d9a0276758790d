#include "host/native_dialog_channel.h"

namespace host {

using common::module_messages::MethodCall;
using common::module_messages::MethodResult;
using common::module_messages::Value;
using common::module_messages::ValueMap;

namespace {

// A missing key and a value that is not a string both give the fallback: a title of 5 becomes
// "Error".
QString textOr(const Value& args, const char* key, const char* fallback) {
  const Value* v = args.find(key);
  const auto* s = v != nullptr ? v->get<std::string>() : nullptr;
  return s != nullptr ? QString::fromStdString(*s) : QString(fallback);
}

}  // namespace

void showSystemMessageBox(const QString& title, const QString& message, QMessageBox::Icon icon) {
  QMessageBox box(icon, title, message, QMessageBox::Ok);
  // Qt's default guesses the format and would render markup in the message.
  box.setTextFormat(Qt::PlainText);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

NativeDialogChannel::NativeDialogChannel(common::module_messages::BinaryMessenger& messenger, DialogPresenter present)
    : channel_(messenger, kNativeDialogsChannel), present_(std::move(present)) {
  channel_.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
}

// The handler captures this, so it is removed before the members go.
NativeDialogChannel::~NativeDialogChannel() { channel_.setMethodCallHandler(nullptr); }

void NativeDialogChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method != "showNativeDialog") {
    result.notImplemented();
    return;
  }
  if (!call.argument.is<ValueMap>()) {
    result.error("invalid_arguments", "Arguments must be a map");
    return;
  }
  QString title = textOr(call.argument, "title", "Error");
  QString message = textOr(call.argument, "message", "An error occurred");
  const Value* type = call.argument.find("type");
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool known = true;
  if (type != nullptr) {
    const auto* n = type->get<std::int64_t>();
    // A type that is not an integer counts as 0 and lands in default, while an absent type skips
    // the switch and stays known.
    switch (n != nullptr ? *n : 0) {
      case 1:
        icon = QMessageBox::Critical;
        break;
      case 2:
        icon = QMessageBox::Warning;
        break;
      case 3:
        icon = QMessageBox::Information;
        break;
      default:
        known = false;
    }
  }
  present_(title, message, icon);
  if (known) {
    result.success();
  } else {
    result.notImplemented();
  }
}

}  // namespace host
