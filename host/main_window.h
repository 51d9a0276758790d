// The host's one top-level window "Halcyra Access", 1280 x 720, not
// resizable and without a maximise button. It owns the channels it offers
// the client module and tears them down in a fixed order. Window thread only.
#pragma once

#include <QWidget>

#include <memory>

#include "common/module_messages/event_channel.h"
#include "common/module_messages/messenger.h"
#include "host/auth0_credentials_channel.h"
#include "host/native_dialog_channel.h"
#include "host/pipe_channels.h"

namespace host {

inline constexpr char kWindowTitle[] = "Halcyra Access";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

class MainWindow final : public QWidget {
 public:
  MainWindow(common::module_messages::Messenger& messenger, std::shared_ptr<NamedPipeClient> pipe,
             std::unique_ptr<CredentialsStore> credentials, bool started_at_login,
             DialogPresenter present_dialog = showSystemMessageBox);
  // Releases the status, request and credentials channels, disconnects the
  // pipe, shuts the dispatcher down, destroys the content, then the dispatcher.
  ~MainWindow() override;

  // Where the client module puts its screens.
  QWidget* content() const { return content_; }
  bool startedAtLogin() const { return started_at_login_; }

 protected:
  bool event(QEvent* e) override;

 private:
  common::module_messages::Messenger& messenger_;
  bool started_at_login_;
  QWidget* content_;
  std::shared_ptr<UiThreadDispatcher> dispatcher_;
  std::unique_ptr<Auth0CredentialsChannel> credentials_;
  std::shared_ptr<NamedPipeClient> pipe_;
  std::unique_ptr<CommandPipeChannel> command_;
  std::unique_ptr<common::module_messages::EventChannel> status_channel_;
  std::shared_ptr<StatusPipeStreamHandler> status_handler_;
  std::unique_ptr<NativeDialogChannel> dialogs_;
};

}  // namespace host
