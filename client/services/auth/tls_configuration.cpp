/*
 * Builds the TLS configuration by collecting CA certificates from the system, the shipped roots
 * and the optional extra file, then putting that list into a copy of Qt's default configuration.
 * An unusable file raises before a configuration is returned.
 */
#include "client/services/auth/tls_configuration.h"

#include <QFile>
#include <QSslCertificate>

#include "client/utils/app_error.h"

namespace app {
namespace {

QList<QSslCertificate> certificatesIn(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) throw AppError("cannot read CA file " + file.string());
  // Qt reports unusable data as an empty list, not as an error, so emptiness has to be checked. A
  // file may hold several certificates, and all that Qt reads are added.
  auto certificates = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
  if (certificates.isEmpty()) throw AppError("no PEM certificate in CA file " + file.string());
  return certificates;
}

}  // namespace

QSslConfiguration makeTlsConfiguration(const std::filesystem::path& certs_dir,
                                       const std::optional<std::filesystem::path>& extra_ca_file) {
  QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
  trusted += certificatesIn(certs_dir / "ISRG_Root_X1.pem");
  trusted += certificatesIn(certs_dir / "ISRG_Root_X2.pem");
  if (extra_ca_file) trusted += certificatesIn(*extra_ca_file);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Replaces the configuration's list instead of adding to it, which is why `trusted` starts with
  // the system's certificates.
  tls.setCaCertificates(trusted);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return tls;
}

}  // namespace app
