/*
 * Builds the window and the channels offered to the client module, and takes them apart again. The
 * pipe and the dispatcher are shared with objects made after them, so the constructor sets them
 * first and the destructor lets them go only once those objects are released. Work pending in the
 * dispatcher is run when its own event type reaches the window.
 */
#include "host/main_window.h"

#include <QVBoxLayout>

namespace host {

MainWindow::MainWindow(common::module_messages::Messenger& messenger, std::shared_ptr<NamedPipeClient> pipe,
                       std::unique_ptr<CredentialsStore> credentials, bool started_at_login,
                       DialogPresenter present_dialog)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      messenger_(messenger),
      started_at_login_(started_at_login),
      content_(new QWidget(this)) {
  setWindowTitle(kWindowTitle);
  move(10, 10);
  setFixedSize(kWindowWidth, kWindowHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  auto* content_layout = new QVBoxLayout(content_);
  content_layout->setContentsMargins(0, 0, 0, 0);

  auto& host_side = messenger_.hostSide();
  dispatcher_ = std::make_shared<UiThreadDispatcher>(this);
  credentials_ = std::make_unique<Auth0CredentialsChannel>(host_side, std::move(credentials));
  pipe_ = std::move(pipe);
  command_ = std::make_unique<CommandPipeChannel>(host_side, pipe_);
  status_channel_ = std::make_unique<common::module_messages::EventChannel>(host_side, kStatusPipeChannel);
  status_handler_ = std::make_shared<StatusPipeStreamHandler>(pipe_, dispatcher_);
  status_channel_->setStreamHandler(status_handler_);
  dialogs_ = std::make_unique<NativeDialogChannel>(host_side, std::move(present_dialog));
}

MainWindow::~MainWindow() {
  // The channel holds the handler too; both references go before the pipe.
  status_channel_->setStreamHandler(nullptr);
  status_channel_.reset();
  status_handler_.reset();
  command_.reset();
  credentials_.reset();
  dialogs_.reset();
  pipe_->disconnect();
  pipe_.reset();
  dispatcher_->shutdown();
  // Deleted by hand while the dispatcher object still exists; left to the QWidget base, it would
  // go only after this class's members.
  delete content_;
  content_ = nullptr;
  dispatcher_.reset();
}

bool MainWindow::event(QEvent* e) {
  // Setting the title in the constructor already sends an event here, while dispatcher_ is still
  // null, so other event types must not touch it.
  if (e->type() == UiThreadDispatcher::kRunPendingEvent) {
    dispatcher_->runPending();
    return true;
  }
  return QWidget::event(e);
}

}  // namespace host
