// The client's message box: the host's native box through the channel
// "ai.korvane.halcyra-access/NativeDialogs", and an in-app dialog titled
// "Error" when the native one cannot be shown. UI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "common/module_messages/messenger.h"

namespace app {

enum class MessageDialogType { error = 1, warning = 2, information = 3 };

// Calls `done` once the box is closed, or at once when none could be shown
// (the native box failed and `context` is gone).
void showMessageDialog(common::module_messages::BinaryMessenger& messenger, QWidget* context, const QString& title,
                       const QString& message, MessageDialogType type, std::function<void()> done = {});

}  // namespace app
