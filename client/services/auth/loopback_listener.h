// The short-lived HTTP listener on 127.0.0.1 that receives the identity
// provider's redirect through the browser. It reads one request head per
// connection (at most 16 KiB), asks the handler for a page, and answers 200
// with it as "text/html; charset=utf-8"; a request the handler gives no page
// for, or one that cannot be read, is closed unanswered. UI thread only.
#pragma once

#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

struct LoopbackRequest {
  QString path;
  QUrlQuery query;  // "+" already read as a blank
};

class LoopbackListener {
 public:
  using Handler = std::function<std::optional<std::string>(const LoopbackRequest& request)>;

  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Closes any earlier listening first. Raises AppError with the system's
  // text when the port cannot be bound.
  void listen(std::uint16_t port, Handler handler);
  // Stops accepting; connections already accepted finish their answer.
  void close();
  bool isListening() const { return server_->isListening(); }

 private:
  void accept();

  std::unique_ptr<QTcpServer> server_;
  Handler handler_;
};

}  // namespace app
