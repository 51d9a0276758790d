/*
 * Runs the loader against a real HTTPS server on the loopback address, which has one path for each
 * kind of answer. The server runs on its own thread, while the loader needs the Qt event loop, so
 * the tests wait by pumping events until a picture, a log line or a pending count of zero appears.
 * Failures are told apart by the text that the loader logs.
 */
#include "client/services/profile/avatar_loader.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/services/vpn/vpn_test_support.h"
#include "lab/servers/tls_authority.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::LogCapture;
using testing::pumpEvents;

// Encodes the image in memory, so the tests need no picture files.
std::string pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// An HTTPS server on 127.0.0.1 with a certificate of a CA of its own.
class PictureServer {
 public:
  PictureServer() {
    const std::string folder = dir_.path().toStdString();
    if (!lab::ensureTlsAuthority(folder) || !lab::makeServerCertificate(folder, "loopback", {"127.0.0.1"})) {
      throw std::runtime_error("no test certificates");
    }
    server_ = std::make_unique<httplib::SSLServer>((folder + "/loopback.pem").c_str(),
                                                   (folder + "/loopback.key").c_str());
    server_->Get("/avatar.png", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(pngOf(96, 64), "image/png");
    });
    server_->Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html>not a picture</html>", "text/html");
    });
    // 3 MiB is above the default limit of 2 MiB, so the transfer is cut off before the content,
    // which is no real PNG, gets decoded.
    server_->Get("/huge.png", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(3 * 1024 * 1024, 'x'), "image/png");
    });
    // One side of 5000 exceeds the default limit of 4096, while a one-pixel-high image stays far
    // below the byte limit; only the side check can refuse it.
    server_->Get("/wide.png", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(pngOf(5000, 1), "image/png");
    });
    server_->Get("/missing.png", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // Binding comes before the thread starts, so port_ is known and fixed when address() is
    // called. The loop below then waits, for up to 5000 sleeps of 1 ms, until the server is
    // running.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PictureServer() {
    // stop() makes the listening call return; without it join() would wait for ever.
    server_->stop();
    thread_.join();
  }

  QUrl address(const char* path) const { return QUrl(QString("https://127.0.0.1:%1%2").arg(port_).arg(path)); }
  // The client's trust settings with this server's CA added.
  QSslConfiguration trusting() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(dir_.filePath("ca.pem")));
    return tls;
  }

 private:
  // Holds the keys and certificates for the server's lifetime, since trusting() reads ca.pem from
  // it on every call.
  QTemporaryDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

class AvatarLoaderTest : public ::testing::Test {
 protected:
  // The loader's network access and the waits need a Qt application object.
  void SetUp() override { test_support::offscreenApp(); }

  // What `done` got: waits for the picture, or, when the failure's log
  // line is given, for that line.
  std::optional<QImage> fetch(AvatarLoader& loader, const QUrl& address, const std::string& logged = {}) {
    std::optional<QImage> got;
    // Lives only as long as this call, so a picture arriving after a timed-out wait cannot write
    // to `got`, which is gone by then.
    QObject receiver;
    loader.load(address, &receiver, [&got](const QImage& image) { got = image; });
    if (logged.empty()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10'000));
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return log_.contains(logged); }, 10'000)) << logged;
      // Ties the result to the end of this fetch, whatever the log already held from an earlier
      // row. An address refused at once was never counted, so the wait ends immediately.
      EXPECT_TRUE(QTest::qWaitFor([&] { return loader.pending() == 0; }, 10'000));
    }
    return got;
  }

  LogCapture log_;
  PictureServer server_;
};

TEST_F(AvatarLoaderTest, APictureOverHttpsFromATrustedServerArrives) {
  AvatarLoader loader(server_.trusting());
  const auto picture = fetch(loader, server_.address("/avatar.png"));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->size(), QSize(96, 64));
}

TEST_F(AvatarLoaderTest, AnythingButAnImageFromATrustedHttpsServerGivesNoPicture) {
  struct Row {
    const char* name;
    QUrl address;
    std::string logged;
    bool trusted = true;
  };
  // Listens but never answers, so the TLS handshake cannot finish and the fetch ends by its time
  // limit.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const std::vector<Row> rows = {
      {"not https", QUrl("http://127.0.0.1:1/avatar.png"), "not an https address"},
      {"no address", QUrl(), "not an https address"},
      {"not an image", server_.address("/page"), "not shown"},
      {"an error status", server_.address("/missing.png"), "not shown"},
      {"larger than the limit", server_.address("/huge.png"), "larger than the size limit"},
      {"too many pixels", server_.address("/wide.png"), "the picture is too large"},
      {"no answer", QUrl(QString("https://127.0.0.1:%1/avatar.png").arg(silent.serverPort())), "not shown"},
      {"an untrusted certificate", server_.address("/avatar.png"), "not shown", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without the test CA the same picture address that succeeds elsewhere must fail. The time
    // limit is cut to 500 ms to keep the silent row short; the byte and side limits keep their
    // defaults.
    AvatarLoader loader(row.trusted ? server_.trusting() : QSslConfiguration::defaultConfiguration(),
                        AvatarLoaderLimits{.timeout = std::chrono::milliseconds(500)});
    EXPECT_FALSE(fetch(loader, row.address, row.logged).has_value());
  }
}

TEST_F(AvatarLoaderTest, APictureForAReceiverThatIsGoneIsDropped) {
  AvatarLoader loader(server_.trusting());
  bool called = false;
  auto receiver = std::make_unique<QObject>();
  loader.load(server_.address("/avatar.png"), receiver.get(), [&called](const QImage&) { called = true; });
  // Destroyed before the event loop runs again, so the reply cannot have been handled yet. The
  // fetch still runs to its end and the pending count returns to 0, but `done` must not be called.
  receiver.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loader.pending() == 0; }, 10'000));
  pumpEvents();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace app
