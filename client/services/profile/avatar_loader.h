// Fetches the signed-in user's picture for the settings screen over HTTPS
// with the client's trust settings, in the background. Anything but a
// decodable image from an https address, answered within the time limit and
// no larger than the size limit, gives no picture; the reason is logged.
// UI thread only.
#pragma once

#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

struct AvatarLoaderLimits {
  std::chrono::milliseconds timeout{15'000};
  qint64 maxBytes = 2 * 1024 * 1024;
  // Larger pictures are refused before they are decoded.
  int maxSide = 4096;
};

class AvatarLoader {
 public:
  explicit AvatarLoader(std::optional<QSslConfiguration> tls, AvatarLoaderLimits limits = {});

  // Returns at once. `done` gets the picture once it has arrived, and is
  // never called on a failure or after `receiver` is gone.
  void load(const QUrl& address, QObject* receiver, std::function<void(const QImage&)> done);
  // Fetches still under way.
  int pending() const { return *pending_; }

 private:
  std::optional<QSslConfiguration> tls_;
  AvatarLoaderLimits limits_;
  std::shared_ptr<int> pending_ = std::make_shared<int>(0);
  QNetworkAccessManager network_;
};

}  // namespace app
