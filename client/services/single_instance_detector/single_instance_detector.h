// One client per user session. The first start holds a lock file and listens
// on a show-request socket; a later start finds the lock taken, sends one
// show request and is told to exit. UI thread only; a worker thread waits for
// show requests and hands each to the UI thread as the showRequested signal.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace app {

enum class SingleInstanceResult { primary, secondary };

inline constexpr char kSingleInstanceName[] = "ai.korvane.tessaro.ui.single_instance";
inline constexpr char kShowRequestName[] = "ai.korvane.tessaro.ui.show_request";

class SingleInstanceDetector final : public QObject {
  Q_OBJECT

 public:
  // `runtime_dir` holds the lock file and the socket: $XDG_RUNTIME_DIR, else /tmp.
  explicit SingleInstanceDetector(QObject* parent = nullptr, QString runtime_dir = defaultRuntimeDir());
  ~SingleInstanceDetector() override;

  SingleInstanceResult acquire();

  static QString defaultRuntimeDir();

 signals:
  // One show request from a later start. Not buffered: with nobody connected
  // it is lost.
  void showRequested();

 private:
  void signalOther() const;
  bool startListener();
  void listen();

  QString runtime_dir_;
  int lock_fd_ = -1;
  int socket_fd_ = -1;
  int stop_fd_ = -1;
  std::thread worker_;
};

}  // namespace app
