// The named mutex is an flock on "<runtime dir>/ai.korvane.tessaro.ui.single_instance"
// (released by the kernel when the process ends, however it ends); the show
// event is a datagram socket "<runtime dir>/ai.korvane.tessaro.ui.show_request".
// Same as: flock -n <lock> true || echo -n x | socat - UNIX-SENDTO:<socket>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <cstring>

#include "client/services/single_instance_detector/single_instance_detector.h"
#include "client/utils/ui_logging.h"
#include "common/unique_fd_linux.h"

namespace app {
namespace {

bool socketAddress(const QString& path, sockaddr_un& addr) {
  QByteArray bytes = path.toLocal8Bit();
  if (static_cast<std::size_t>(bytes.size()) >= sizeof(addr.sun_path)) return false;
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}

}  // namespace

QString SingleInstanceDetector::defaultRuntimeDir() {
  QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
  return dir.isEmpty() ? QString("/tmp") : QString::fromLocal8Bit(dir);
}

SingleInstanceDetector::SingleInstanceDetector(QObject* parent, QString runtime_dir)
    : QObject(parent), runtime_dir_(std::move(runtime_dir)) {}

SingleInstanceDetector::~SingleInstanceDetector() {
  if (stop_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  }
  if (worker_.joinable()) worker_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (socket_fd_ >= 0) {
    ::close(socket_fd_);
    ::unlink((runtime_dir_ + "/" + kShowRequestName).toLocal8Bit().constData());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstanceResult SingleInstanceDetector::acquire() {
  QByteArray lock_path = (runtime_dir_ + "/" + kSingleInstanceName).toLocal8Bit();
  common::UniqueFd fd(::open(lock_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // Without a lock file this process runs as the only one, unannounced.
  if (fd.get() < 0) return SingleInstanceResult::primary;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    fd.reset();
    if (err != EWOULDBLOCK) return SingleInstanceResult::primary;
    signalOther();
    return SingleInstanceResult::secondary;
  }
  lock_fd_ = fd.release();
  if (!startListener()) {
    UiLogging::error("single-instance: CreateEventW failed; secondary launches will be ignored");
  }
  return SingleInstanceResult::primary;
}

void SingleInstanceDetector::signalOther() const {
  sockaddr_un addr{};
  if (!socketAddress(runtime_dir_ + "/" + kShowRequestName, addr)) return;
  const common::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return;
  // A missing listener is ignored, as a missing event would be.
  char byte = 1;
  ::sendto(fd.get(), &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

bool SingleInstanceDetector::startListener() {
  sockaddr_un addr{};
  if (!socketAddress(runtime_dir_ + "/" + kShowRequestName, addr)) return false;
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // The lock is ours, so a socket file left here belongs to a client that died.
  ::unlink(addr.sun_path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    fd.reset();
    ::unlink(addr.sun_path);
    return false;
  }
  socket_fd_ = fd.release();
  worker_ = std::thread([this] { listen(); });
  return true;
}

void SingleInstanceDetector::listen() {
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    char byte = 0;
    if (::recv(socket_fd_, &byte, 1, 0) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    QMetaObject::invokeMethod(this, &SingleInstanceDetector::showRequested, Qt::QueuedConnection);
  }
}

}  // namespace app
