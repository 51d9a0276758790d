/*
 * Builds configurations from the real shipped roots and from files in a temporary folder. It
 * checks that the sources add up in one list with peer verification on, and that an unusable file
 * raises AppError instead of being skipped.
 */
#include "client/services/auth/tls_configuration.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <fstream>

#include "client/utils/app_error.h"

namespace app {
namespace {

// The common name can have several entries, so subjectInfo() gives a list and one match in it is
// enough.
bool holdsSubject(const QList<QSslCertificate>& list, const QString& name) {
  return std::ranges::any_of(
      list, [&](const QSslCertificate& c) { return c.subjectInfo(QSslCertificate::CommonName).contains(name); });
}

TEST(TlsConfigurationTest, ShippedRootsAndTheExtraCaJoinTheSystemStore) {
  QTemporaryDir dir;
  const std::filesystem::path extra = dir.path().toStdString() + "/extra.pem";
  // Any PEM certificate stands in for a lab CA here.
  std::filesystem::copy_file(std::filesystem::path(APP_CERTS_DIR) / "ISRG_Root_X2.pem", extra);
  QSslConfiguration tls = makeTlsConfiguration(APP_CERTS_DIR, extra);
  const auto cas = tls.caCertificates();
  EXPECT_TRUE(holdsSubject(cas, "ISRG Root X1"));
  EXPECT_TRUE(holdsSubject(cas, "ISRG Root X2"));
  // Three more than the system's own: the two shipped roots and the extra file, which is a second
  // copy of X2. Duplicates therefore have to stay in the list.
  EXPECT_GE(cas.size(), QSslConfiguration::systemCaCertificates().size() + 3);
  EXPECT_EQ(tls.peerVerifyMode(), QSslSocket::VerifyPeer);
}

TEST(TlsConfigurationTest, MissingOrEmptyCaFilesAreRefused) {
  QTemporaryDir dir;
  const std::filesystem::path empty = dir.path().toStdString() + "/empty.pem";
  std::ofstream(empty) << "not a certificate\n";
  EXPECT_THROW(makeTlsConfiguration(APP_CERTS_DIR, empty), AppError);
  EXPECT_THROW(makeTlsConfiguration(APP_CERTS_DIR, dir.path().toStdString() + "/missing.pem"), AppError);
  // The folder holds no shipped roots, so this fails even without an extra file.
  EXPECT_THROW(makeTlsConfiguration(dir.path().toStdString(), std::nullopt), AppError);
}

}  // namespace
}  // namespace app
