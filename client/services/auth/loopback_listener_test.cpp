#include "client/services/auth/loopback_listener.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

#include "client/services/auth/auth0_client.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/utils/app_error.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

class LoopbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    listener_.listen(kAuthCallbackPort, [this](const LoopbackRequest& request) -> std::optional<std::string> {
      requests_.push_back(request);
      if (request.path != "/callback") return std::nullopt;
      return "<p>page</p>";
    });
  }

  // Sends raw bytes and returns everything the listener answers before it
  // closes the connection.
  QByteArray exchange(const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, kAuthCallbackPort);
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write(bytes);
    QByteArray answer;
    test_support::pumpUntil([&] {
      answer += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer + socket.readAll();
  }

  LoopbackListener listener_;
  std::vector<LoopbackRequest> requests_;
};

TEST_F(LoopbackListenerTest, ACallbackGetsItsPageAndTheQueryDecoded) {
  QByteArray answer =
      exchange("GET /callback?code=a%2Fb&error_description=Not+allowed%21&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.contains("\r\ncontent-type: text/html; charset=utf-8\r\n"));
  EXPECT_TRUE(answer.endsWith("\r\n\r\n<p>page</p>"));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].path, "/callback");
  EXPECT_EQ(requests_[0].query.queryItemValue("code", QUrl::FullyDecoded), "a/b");
  // Covers both encodings of one value: "+" becomes a blank and "%21" an exclamation mark.
  EXPECT_EQ(requests_[0].query.queryItemValue("error_description", QUrl::FullyDecoded), "Not allowed!");
  EXPECT_EQ(requests_[0].query.queryItemValue("state", QUrl::FullyDecoded), "s1");
}

TEST_F(LoopbackListenerTest, RequestsWithoutPageOrUnreadableAreClosedUnanswered) {
  struct Row {
    const char* name;
    QByteArray bytes;
    std::size_t handled;
  };
  // `handled` is the number of handler calls. The unknown path parses and is turned down by the
  // handler, hence 1. "HELLO" has one part instead of three, and the last row passes 16384 bytes
  // without a blank line, so both end before the handler.
  const std::vector<Row> rows = {
      {"unknown path", "GET /favicon.ico HTTP/1.1\r\n\r\n", 1},
      {"not a request line", "HELLO\r\n\r\n", 0},
      {"head too long", "GET /callback?x=" + QByteArray(20000, 'a'), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    requests_.clear();
    EXPECT_TRUE(exchange(row.bytes).isEmpty());
    EXPECT_EQ(requests_.size(), row.handled);
  }
}

TEST_F(LoopbackListenerTest, ABusyPortRaisesAndAClosedListenerTakesNoConnection) {
  LoopbackListener second;
  // The fixture's listener already holds the port, so this bind must fail.
  EXPECT_THROW(second.listen(kAuthCallbackPort, [](const LoopbackRequest&) { return std::nullopt; }), AppError);
  listener_.close();
  EXPECT_FALSE(listener_.isListening());
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, kAuthCallbackPort);
  EXPECT_FALSE(socket.waitForConnected(2000));
}

}  // namespace
}  // namespace app
