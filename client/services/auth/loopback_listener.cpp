/*
 * Serves one page per connection on top of QTcpServer, driven by signals of the Qt event loop. A
 * new connection leads to accept(), which ties a small buffer to the socket; readyRead fills it
 * until the blank line that ends a request head, and then the parsed request goes to the handler.
 * The handler's page is written and the connection closed, or the socket is aborted when there is
 * no page.
 */
#include "client/services/auth/loopback_listener.h"

#include <QTcpSocket>
#include <QUrl>

#include "client/utils/app_error.h"

namespace app {
namespace {

constexpr qsizetype kMaxHead = 16 * 1024;

// "GET /callback?code=...&state=... HTTP/1.1" → path and query.
std::optional<LoopbackRequest> parseRequestLine(const QByteArray& head) {
  // The caller has already seen the blank line, so a line end is sure to be found.
  const QByteArray line = head.left(head.indexOf("\r\n"));
  const QList<QByteArray> parts = line.split(' ');
  if (parts.size() != 3 || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/")) return std::nullopt;
  QByteArray target = parts[1];
  const qsizetype question = target.indexOf('?');
  QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);
  // Must happen before the percent decoding, while a literal plus is still "%2B": "a+b%2Bc"
  // becomes "a%20b%2Bc" and later reads as "a b+c".
  query.replace('+', "%20");
  // Only the path goes through QUrl, whose strict mode rejects malformed percent escapes; the
  // query is handed over separately.
  QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(question < 0 ? target : target.left(question)),
           QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return LoopbackRequest{url.path(), QUrlQuery(QString::fromLatin1(query))};
}

QByteArray pageAnswer(const std::string& page) {
  QByteArray answer = "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
  // The length counts UTF-8 bytes, not characters, as HTTP requires.
  answer += QByteArray::number(static_cast<qsizetype>(page.size()));
  answer += "\r\nconnection: close\r\ncache-control: no-store\r\n\r\n";
  answer += QByteArray::fromStdString(page);
  return answer;
}

}  // namespace

LoopbackListener::LoopbackListener() : server_(std::make_unique<QTcpServer>()) {
  QObject::connect(server_.get(), &QTcpServer::newConnection, [this] { accept(); });
}

LoopbackListener::~LoopbackListener() = default;

void LoopbackListener::listen(std::uint16_t port, Handler handler) {
  // QTcpServer refuses to listen twice, so the earlier port is released first. The handler is
  // stored before the port opens, so no request can meet the previous one.
  close();
  handler_ = std::move(handler);
  if (!server_->listen(QHostAddress::LocalHost, port)) throw AppError(server_->errorString().toStdString());
}

void LoopbackListener::close() { server_->close(); }

void LoopbackListener::accept() {
  struct Connection {
    QByteArray head;
    bool answered = false;
  };
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // Shared with the readyRead lambda, which keeps the buffer alive as long as the socket's
    // connection exists. A head may arrive in several pieces.
    auto connection = std::make_shared<Connection>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
      // Bytes that arrive after the head was complete are drained and dropped, so the handler runs
      // at most once per connection.
      if (connection->answered) {
        socket->readAll();
        return;
      }
      connection->head += socket->readAll();
      if (!connection->head.contains("\r\n\r\n")) {
        // Checked only while the end of the head is still missing, which bounds what a peer can
        // make the buffer hold.
        if (connection->head.size() > kMaxHead) socket->abort();
        return;
      }
      connection->answered = true;
      auto request = parseRequestLine(connection->head);
      auto page = request ? handler_(*request) : std::nullopt;
      if (!page) {
        socket->abort();
        return;
      }
      socket->write(pageAnswer(*page));
      // Closes only after the pending bytes are written, whereas abort() would discard them.
      socket->disconnectFromHost();
    });
  }
}

}  // namespace app
