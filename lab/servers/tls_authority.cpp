/*
 * Creates a small TLS authority in a folder and issues server certificates from it.
 * ensureTlsAuthority makes a self-signed CA and leaves an existing pair of files alone;
 * makeServerCertificate reads that pair back, so it has to run afterwards. Both start from
 * newCertificate, which fills in serial, dates, subject and key, then add issuer and extensions
 * and sign last, because the signature covers everything before it.
 */
#include "lab/servers/tls_authority.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace lab {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// 30 × 24 × 3600 = 2,592,000 seconds, counted from now and used for CA and server certificates
// alike.
constexpr long kValiditySeconds = 30L * 24 * 3600;

std::unexpected<common::Error> opensslFailure(const std::string& context) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return common::fail(context + ": " + text);
}

// The value is in OpenSSL's configuration syntax. The context supplies what some values are
// computed from: "hash" needs the public key of the certificate, "keyid" the key identifier of the
// issuer. The key and the issuer's extensions must therefore be set before this call.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate with a random serial, valid from a minute ago for 30 days.
common::Result<Certificate> newCertificate(EVP_PKEY* key, const std::string& common_name) {
  Certificate certificate(X509_new(), X509_free);
  unsigned char serial[16];
  if (!certificate || RAND_bytes(serial, sizeof serial) != 1) return opensslFailure("new certificate");
  // With the top bit cleared, DER needs no extra zero byte to keep the number positive: a first
  // byte of 0xff becomes 0x7f and the serial stays within 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
  // BN_free accepts null, so cleanup comes first and the failure is reported below.
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions. The
  // start 60 seconds back tolerates a peer whose clock is slightly behind.
  if (!ok || X509_set_version(certificate.get(), 2) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1) {
    return opensslFailure("new certificate");
  }
  return certificate;
}

// Created 0600 from the start, so no other process can open it in between.
common::Status writeKey(const std::string& path, EVP_PKEY* key) {
  std::error_code ignored;
  // O_EXCL refuses an existing file, so an old key has to go first; this way the mode 0600 applies
  // to a new file instead of an old one keeping its own mode. If the removal fails, open reports
  // it.
  std::filesystem::remove(path, ignored);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return common::failErrno("write " + path, errno);
  // BIO_CLOSE hands the descriptor to the BIO, so it is closed by hand only when no BIO could be
  // made.
  Bio bio(BIO_new_fd(fd, BIO_CLOSE), BIO_free);
  if (!bio) {
    close(fd);
    return opensslFailure("write " + path);
  }
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return opensslFailure("write " + path);
  }
  return common::ok();
}

common::Status writeCertificate(const std::string& path, X509* certificate) {
  Bio bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return opensslFailure("write " + path);
  return common::ok();
}

common::Result<Key> readKey(const std::string& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  // A file that cannot be opened and one without a readable key both end as a null key, and the
  // error queue tells which it was.
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return opensslFailure("read " + path);
  return key;
}

common::Result<Certificate> readCertificate(const std::string& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (!certificate) return opensslFailure("read " + path);
  return certificate;
}

}  // namespace

common::Status ensureTlsAuthority(const std::string& folder) {
  const std::string certificate_path = folder + "/ca.pem";
  const std::string key_path = folder + "/ca.key";
  // Both files must exist. If one is missing, a new pair is made, and certificates signed by the
  // former key no longer verify against the new ca.pem.
  if (std::filesystem::exists(certificate_path) && std::filesystem::exists(key_path)) return common::ok();
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return opensslFailure("make CA key");
  auto certificate = newCertificate(key.get(), kTlsCaName);
  if (!certificate) return common::fail(certificate.error());
  X509* ca = certificate->get();
  // Issuer and subject are the same name, as a self-signed certificate requires. With pathlen:0
  // this CA can sign server certificates but no further CA below it.
  if (X509_set_issuer_name(ca, X509_get_subject_name(ca)) != 1 ||
      !addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(ca, ca, NID_subject_key_identifier, "hash") || X509_sign(ca, key.get(), EVP_sha256()) == 0) {
    return opensslFailure("make CA certificate");
  }
  // In a new folder, stopping between the two writes leaves no ca.pem, so the next call starts
  // over with a fresh pair.
  if (auto written = writeKey(key_path, key.get()); !written) return written;
  return writeCertificate(certificate_path, ca);
}

common::Status makeServerCertificate(const std::string& folder, const std::string& name,
                                     const std::vector<std::string>& addresses) {
  if (addresses.empty()) return common::fail("server certificate " + name + ": no address", common::ErrorKind::kInvalid);
  auto ca_key = readKey(folder + "/ca.key");
  if (!ca_key) return common::fail(ca_key.error());
  auto ca = readCertificate(folder + "/ca.pem");
  if (!ca) return common::fail(ca.error());
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return opensslFailure("make server key");
  auto certificate = newCertificate(key.get(), addresses.front());
  if (!certificate) return common::fail(certificate.error());
  std::string alt_names;
  for (const std::string& address : addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + address;
  X509* server = certificate->get();
  // The issuer name must equal the subject of the CA, or clients cannot link the two. The
  // authority key identifier is taken from the subject key identifier that ensureTlsAuthority put
  // into the CA.
  if (X509_set_issuer_name(server, X509_get_subject_name(ca->get())) != 1 ||
      !addExtension(server, ca->get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(server, ca->get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(server, ca->get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(server, ca->get(), NID_subject_key_identifier, "hash") ||
      !addExtension(server, ca->get(), NID_authority_key_identifier, "keyid") ||
      !addExtension(server, ca->get(), NID_subject_alt_name, alt_names.c_str()) ||
      X509_sign(server, ca_key->get(), EVP_sha256()) == 0) {
    return opensslFailure("make server certificate " + name);
  }
  // A second call with the same name replaces the earlier key and certificate, and a server has to
  // load both files from the same call.
  if (auto written = writeKey(folder + "/" + name + ".key", key.get()); !written) return written;
  return writeCertificate(folder + "/" + name + ".pem", server);
}

}  // namespace lab
