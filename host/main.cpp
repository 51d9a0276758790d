/*
 * Starts the host: loads the client module, builds the messenger and the window with its channels,
 * hands the module its arguments and the window through a context struct, then runs Qt's event
 * loop. The module's return code decides whether the loop is entered at all. A module that cannot
 * be loaded ends the program with code 1 after a message box.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/module_messages/messenger.h"
#include "host/app_loader.h"
#include "host/client_arguments.h"
#include "host/credentials_store.h"
#include "host/first_frame_reporter.h"
#include "host/main_window.h"
#include "host/named_pipe_client.h"
#include "host/theme.h"

int main(int argc, char* argv[]) {
  QElapsedTimer since_start;
  since_start.start();
  QApplication app(argc, argv);
  host::ThemeFollower theme(app);

  bool at_login = host::startedAtLogin(std::getenv("VANTRI_AUTOSTART_TASK"));
  auto entry = host::loadAppModule(host::appModulePath());
  if (!entry) {
    QMessageBox box(QMessageBox::Critical, host::kWindowTitle,
                    QString("The client module could not be loaded:\n%1")
                        .arg(QString::fromStdString(entry.error().message())),
                    QMessageBox::Ok);
    // Qt would otherwise guess the format from the text, and a message with angle brackets could
    // be shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
  }

  // Declared before the window, which keeps a reference to it, so that it is destroyed after it.
  common::module_messages::Messenger messenger;
  host::MainWindow window(messenger, host::makeNamedPipeClient(host::supervisorPipePath()),
                          std::make_unique<host::CredentialsStore>(
                              host::credentialsFolder(), host::makeDefaultKeyStores(host::credentialsFolder())),
                          at_login);
  new host::FirstFrameReporter(&window, since_start);

  std::vector<std::string> program_arguments;
  for (const auto& a : QCoreApplication::arguments()) program_arguments.push_back(a.toStdString());
  std::vector<std::string> args = host::clientArguments(program_arguments, at_login);
  std::vector<const char*> argv_ptrs;
  // These point into the strings of args, which must stay unchanged while the module may use them.
  for (const auto& a : args) argv_ptrs.push_back(a.c_str());
  TessaroAppContext context{static_cast<int>(argv_ptrs.size()), argv_ptrs.data(), &messenger.clientSide(),
                            &window, window.content()};
  int code = (*entry)(&context);
  if (code != kTessaroAppKeepRunning) return code;

  // At login the window stays hidden until the client shows it.
  if (!at_login) window.show();
  return app.exec();
}
