/*
 * Keeps two JSON texts per network in the secure store, the key pair and the certificate record,
 * under keys that end in the network's URL path. Reading the record also judges it: retrievePki
 * parses the text and hands it to isCertValid, which accepts a current certificate, deletes an
 * incomplete record or throws for one outside its validity. The two entries are independent, so
 * dropping the record leaves the key pair for the next certificate request.
 */
#include "client/services/registration/network_certificate.h"

#include <chrono>

#include "client/models/iso_time.h"
#include "client/utils/ui_logging.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Turns the parser's exception into an AppError that names the kind of record and carries none of
// the stored text, which may hold a private key.
Json parseStored(const std::string& text, const char* what) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw AppError(std::string("stored ") + what + " is not JSON");
  }
}

// find gives end() on a JSON value that is not an object, so a stored array or number counts as
// lacking the key.
bool hasText(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_string();
}

}  // namespace

NetworkCertificate::NetworkCertificate(std::string urlPath, std::shared_ptr<SecureStore> store)
    : urlPath_(std::move(urlPath)), store_(std::move(store)) {}

void NetworkCertificate::storeKeyPair(const NebulaKeyPair& pair) {
  Json json = Json::object();
  json["PrivateKey"] = pair.privateKey;
  json["PublicKey"] = pair.publicKey;
  store_->write(keyPairKey(), json.dump());
}

std::optional<NebulaKeyPair> NetworkCertificate::retrieveKeyPair() {
  auto stored = store_->read(keyPairKey());
  if (!stored || stored->empty()) {
    UiLogging::log("No Nebula key pair found");
    return std::nullopt;
  }
  Json json = parseStored(*stored, "key pair");
  if (!hasText(json, "PrivateKey") || !hasText(json, "PublicKey")) throw AppError("stored key pair is incomplete");
  return NebulaKeyPair{json["PrivateKey"].get<std::string>(), json["PublicKey"].get<std::string>()};
}

void NetworkCertificate::saveNebulaPki(const Json& pki) { store_->write(pkiKey(), pki.dump()); }

std::optional<Json> NetworkCertificate::retrievePki() {
  auto stored = store_->read(pkiKey());
  if (!stored || stored->empty()) {
    UiLogging::log("No saved cert and ca found");
    return std::nullopt;
  }
  Json pki = parseStored(*stored, "PKI record");
  if (!isCertValid(pki)) {
    deleteNebulaPki();
    return std::nullopt;
  }
  return pki;
}

void NetworkCertificate::deleteNebulaPki() { store_->remove(pkiKey()); }

bool NetworkCertificate::isCertValid(const Json& pki) {
  std::optional<std::string> name;
  std::optional<std::chrono::system_clock::time_point> notBefore;
  std::optional<std::chrono::system_clock::time_point> notAfter;
  // A missing level on the way to "details" leaves all three values unset, which ends in the
  // incomplete branch below.
  auto expanded = pki.is_object() ? pki.find("cert_expanded") : pki.end();
  if (expanded != pki.end() && expanded->is_object()) {
    auto details = expanded->find("details");
    if (details != expanded->end() && details->is_object() && hasText(*details, "name") &&
        hasText(*details, "notBefore") && hasText(*details, "notAfter")) {
      name = (*details)["name"].get<std::string>();
      notBefore = parseIso8601((*details)["notBefore"].get<std::string>());
      notAfter = parseIso8601((*details)["notAfter"].get<std::string>());
    }
  }
  // Unreadable times count as incomplete: such a record could never be
  // judged, and keeping it would fail every later assembly.
  if (!name || !notBefore || !notAfter) {
    UiLogging::log("This Cert is incomplete.  Deleting incomplete certificate");
    deleteNebulaPki();
    return false;
  }
  auto now = std::chrono::system_clock::now();
  // No renewal margin: a certificate is used until the moment it expires.
  if (now > *notBefore && now < *notAfter) return true;
  // Also reached before notBefore, for instance when the clock runs behind. The exception carries
  // the name under which the caller can delete the node at the service.
  throw NetworkCertExpiredException(*name);
}

}  // namespace app
