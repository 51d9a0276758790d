// The message-box channel "ai.korvane.halcyra-access/NativeDialogs": shows a
// modal, always-on-top box with an OK button and answers once it is closed.
// Window thread only.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

#include "common/module_messages/method_channel.h"

namespace host {

inline constexpr char kNativeDialogsChannel[] = "ai.korvane.halcyra-access/NativeDialogs";

// Shows one box and returns when it is closed; tests replace it.
using DialogPresenter = std::function<void(const QString& title, const QString& message, QMessageBox::Icon icon)>;

// The real box: QMessageBox without owner, on top of other windows.
void showSystemMessageBox(const QString& title, const QString& message, QMessageBox::Icon icon);

class NativeDialogChannel {
 public:
  NativeDialogChannel(common::module_messages::BinaryMessenger& messenger,
                      DialogPresenter present = showSystemMessageBox);
  ~NativeDialogChannel();

 private:
  void handle(const common::module_messages::MethodCall& call, common::module_messages::MethodResult result);

  common::module_messages::MethodChannel channel_;
  DialogPresenter present_;
};

}  // namespace host
