/*
 * Fetches one picture per call and hands it over only after it has passed the checks on address,
 * size in bytes, side length and decoding. load() starts the request and returns; the rest runs in
 * two handlers on the reply, one watching the progress and one handling the end. A shared flag
 * tells the second that the first cut the transfer off, and a shared counter holds the number of
 * unfinished requests.
 */
#include "client/services/profile/avatar_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include "client/utils/ui_logging.h"

namespace app {
namespace {

void logFailure(const QUrl& address, const QString& why) {
  UiLogging::log("Profile picture " + address.toDisplayString() + " not shown: " + why);
}

}  // namespace

AvatarLoader::AvatarLoader(std::optional<QSslConfiguration> tls, AvatarLoaderLimits limits)
    : tls_(std::move(tls)), limits_(limits) {}

void AvatarLoader::load(const QUrl& address, QObject* receiver, std::function<void(const QImage&)> done) {
  if (!address.isValid() || address.scheme() != "https") {
    logFailure(address, "not an https address");
    return;
  }
  QNetworkRequest request(address);
  request.setTransferTimeout(static_cast<int>(limits_.timeout.count()));
  // A redirect may only lead to another https address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (tls_) request.setSslConfiguration(*tls_);
  QNetworkReply* reply = network_.get(request);
  ++*pending_;
  const qint64 maxBytes = limits_.maxBytes;
  const int maxSide = limits_.maxSide;
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
    // The announced total can stop a transfer early; the received count covers a server that
    // announces none. The flag is set before abort(), because aborting emits finished, whose
    // handler reads it.
    if (received > maxBytes || total > maxBytes) {
      *tooLarge = true;
      reply->abort();
    }
  });
  QPointer<QObject> alive(receiver);
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, address, alive, done = std::move(done), maxSide, tooLarge, pending = pending_] {
    reply->deleteLater();
    // Counted down before any early return, so that failures also end the fetch. The handler holds
    // its own share of the counter.
    --*pending;
    if (*tooLarge) {
      logFailure(address, "larger than the size limit");
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      logFailure(address, reply->errorString());
      return;
    }
    const QByteArray bytes = reply->readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The size is read without decoding the pixels. A format that does not report it gives an
    // invalid size and is left to read().
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide)) {
      logFailure(address, "the picture is too large");
      return;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
      logFailure(address, reader.errorString());
      return;
    }
    if (alive) done(image);
  });
}

}  // namespace app
