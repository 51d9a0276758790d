#include "client/services/registration/network_config_service.h"

#include <QString>
#include <QStringList>

#include <chrono>

#include "client/services/registration/tunnel_device.h"
#include "client/utils/ui_logging.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Started without waiting: the expired node's deletion must not hold up the
// new registration, and its failure only costs a stale node at the service.
QCoro::Task<> deleteNodeInBackground(std::shared_ptr<RegistrationApiClient> api, NetworkCertificate certStore,
                                     std::string name) {
  // The parameters are taken by value and live in the coroutine frame, so they outlast the caller.
  // Nobody awaits this task, so the log line below is where a failure shows.
  try {
    co_await api->deleteNebulaClient(std::move(certStore), name);
  } catch (const std::exception& e) {
    UiLogging::log("Deleting expired node " + name + " failed: " + e.what());
  }
}

std::string pemText(const Json& response, const char* key) {
  auto pki = response.find("pki");
  if (pki == response.end() || !pki->is_object() || !pki->contains(key) || !(*pki)[key].is_string()) {
    throw AppError(std::string("certificate response has no pki \"") + key + "\" text");
  }
  return (*pki)[key].get<std::string>();
}

}  // namespace

NetworkConfigService::NetworkConfigService(std::shared_ptr<AuthClient> auth, std::shared_ptr<RegistrationApiClient> api,
                                           std::shared_ptr<ConfigurationPlatform> platform,
                                           std::shared_ptr<SecureStore> store,
                                           std::shared_ptr<NebulaConfigModificationService> configStore,
                                           std::shared_ptr<NetworkConfigModificationService> userSettings)
    : auth_(std::move(auth)),
      api_(std::move(api)),
      platform_(std::move(platform)),
      store_(std::move(store)),
      config_store_(std::move(configStore)),
      user_settings_(std::move(userSettings)) {}

QCoro::Task<> NetworkConfigService::populateClientConfiguration(NetworkPtr network) {
  UiLogging::log("populateClientConfiguration");
  // The cast decides as well as the type tag: a plain Network tagged nebula is refused too,
  // because the steps below need NebulaNetwork. A null network is reported as "none".
  auto nebula = std::dynamic_pointer_cast<NebulaNetwork>(network);
  if (network == nullptr || network->type != NetworkType::nebula || nebula == nullptr) {
    throw AppError("Unsupported network type: " + (network ? toString(network->type) : std::string("none")));
  }
  // populateAllExitNodes appends, so without this a second assembly of the same network would list
  // its nodes twice.
  nebula->exitNodes.clear();
  nebula->capabilities.clear();
  NetworkCertificate certStore(nebula->getUrlPath(), store_);

  Json data = co_await getConnectionData(certStore);
  // Other tun settings of the service are kept: {"mtu":1300} gains "dev" beside "mtu". A tun that
  // is absent or not an object is first replaced by an empty one.
  if (!data.contains("tun") || !data["tun"].is_object()) data["tun"] = Json::object();
  data["tun"]["dev"] = kTunnelDeviceName;
  nebula->config = std::move(data);
  nebula->setLastManagedUpdate(std::chrono::system_clock::now());

  co_await populateAllExitNodes(nebula, certStore);
  nebula->capabilities.push_back(NetworkCapabilities::dns);
  // Must follow the exit node request, since the capability depends on what that request returned.
  if (!nebula->exitNodes.empty()) nebula->capabilities.push_back(NetworkCapabilities::backhaul);
  nebula->setLocalNetworkCIDR(platform_->getLocalNetworkCIDR());
  nebula->setLogVerbosity("info");

  user_settings_->loadUserSettings(*nebula);
  // Comes last, so an exception in a step above leaves the previously saved configuration
  // unreplaced.
  config_store_->save(*nebula);
}

QCoro::Task<> NetworkConfigService::populateAllExitNodes(NetworkPtr network, NetworkCertificate certStore) {
  std::exception_ptr failure;
  try {
    Json nodes = co_await api_->getAllExitNodes(certStore);
    if (!nodes.is_null()) {
      if (!nodes.is_array()) throw AppError("exit node list is not a list");
      for (const auto& node : nodes) network->exitNodes.push_back(nodeRecordFromJson(node));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    UiLogging::log("Error getting exit nodes: " + errorText(failure));
    std::rethrow_exception(failure);
  }
}

// Both texts are taken out before the platform parses either, so a response lacking one fails
// first. The expanded forms are what isCertValid later reads the name and times from.
Json NetworkConfigService::createPki(const Json& response, const std::string& privateKey) {
  UiLogging::log("Creating PKI from cert response");
  std::string ca = pemText(response, "ca");
  std::string cert = pemText(response, "cert");
  Json pki = Json::object();
  pki["ca_expanded"] = platform_->parseCert(ca);
  pki["cert_expanded"] = platform_->parseCert(cert);
  pki["ca"] = ca;
  pki["cert"] = cert;
  pki["key"] = privateKey;
  return pki;
}

QCoro::Task<Json> NetworkConfigService::getConnectionData(NetworkCertificate certStore) {
  // Counts repeats, not attempts: with a limit of 3, the values 0, 1 and 2 may continue, and the
  // fourth failure is thrown.
  for (int repeat = 0;; ++repeat) {
    std::exception_ptr failure;
    try {
      co_return co_await getConnectionDataOnce(certStore);
    } catch (...) {
      failure = std::current_exception();
    }
    std::string text = errorText(failure);
    // The error is recognised by its text, so the repeat depends on errorText keeping the
    // service's error code.
    if (text.find("DuplicateNodeError") != std::string::npos && repeat < kDuplicateNodeRepeats) {
      UiLogging::log("Duplicate node deleted; repeating _getConnectionData");
      continue;
    }
    UiLogging::log("Error in _getConnectionData: " + text);
    // Rethrows the original exception with its type, so a caller can still catch
    // RegistrationApiError.
    std::rethrow_exception(failure);
  }
}

QCoro::Task<Json> NetworkConfigService::getConnectionDataOnce(NetworkCertificate certStore) {
  UiLogging::log("_getConnectionData");
  std::string deviceId = platform_->getDeviceIdentifier();

  std::optional<Json> pki;
  try {
    pki = certStore.retrievePki();
  } catch (const NetworkCertExpiredException& expired) {
    // The record is removed here because retrievePki leaves an expired one stored, and the next
    // read would throw again. pki stays empty, so control falls through to newPki.
    UiLogging::log("Certificate expired: " + expired.certName() + ". Deleting saved PKI.");
    certStore.deleteNebulaPki();
    deleteNodeInBackground(api_, certStore, expired.certName());
  }
  if (!pki || pki->empty()) pki = co_await newPki(certStore, deviceId);

  const Json::json_pointer namePath("/cert_expanded/details/name");
  if (!pki->contains(namePath) || !pki->at(namePath).is_string()) throw AppError("certificate has no name");
  std::string certName = pki->at(namePath).get<std::string>();

  Json settings = co_await api_->getNebulaConfig(certStore, certName);
  // Without this, the loop below would overwrite the PKI made with the device's own private key by
  // whatever "pki" the service sent.
  settings.erase("pki");

  Json data = Json::object();
  data["pki"] = *pki;
  for (auto& [key, value] : settings.items()) data[key] = value;
  // Set after the loop, so name, id and key win over settings of the same name from the service.
  data["name"] = buildNebulaNetworkName(certStore.urlPath());
  data["id"] = certName;
  data["key"] = pki->value("key", Json(nullptr));

  std::exception_ptr failure;
  try {
    data["dnsServersList"] = co_await api_->getDNSServers(certStore);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    UiLogging::log("Error getting DNS servers: " + errorText(failure));
    std::rethrow_exception(failure);
  }
  co_return data;
}

QCoro::Task<Json> NetworkConfigService::newPki(NetworkCertificate certStore, std::string deviceId) {
  // Asked for first, so a failed sign-in neither creates a key pair nor requests a certificate.
  AuthCredentials credentials = co_await auth_->getCredentials();
  std::string subject = credentials.subject();

  auto keyPair = certStore.retrieveKeyPair();
  if (!keyPair) {
    keyPair = platform_->createNebulaKeyPair();
    // Kept for every later certificate request of this network.
    certStore.storeKeyPair(*keyPair);
  }
  Json response = co_await api_->createCertificate(certStore, subject, deviceId, keyPair->publicKey);
  platform_->storePkiCerts(response);
  Json pki = createPki(response, keyPair->privateKey);
  // A response that createPki rejects has thrown by now, so no PKI record is saved for it.
  certStore.saveNebulaPki(pki);
  co_return pki;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is used. Empty
// words are kept: "/org/a__b" splits into "a", "" and "b" and joins to "A  B" with both blanks.
std::string NetworkConfigService::buildNebulaNetworkName(const std::string& urlPath) {
  QString last = QString::fromStdString(urlPath.substr(urlPath.rfind('/') + 1));
  last.replace('_', ' ');
  QStringList words = last.split(' ');
  for (QString& word : words) {
    if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return "Halcyra Access (" + words.join(' ').toStdString() + ")";
}

}  // namespace app
