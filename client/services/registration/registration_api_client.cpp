#include "client/services/registration/registration_api_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "client/utils/ui_logging.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Bounds every request; the API answers in well under a second.
constexpr int kRequestTimeoutMs = 30'000;

std::string joinError(const std::string& summary, const std::string& description, const std::string& hint) {
  std::string text = summary;
  if (!description.empty()) text += text.empty() ? description : ": " + description;
  if (!hint.empty()) text += text.empty() ? hint : " (" + hint + ")";
  return text;
}

// One path segment, percent-encoded so that a name from outside (a token
// claim, a server message) cannot add segments or climb out of the base.
std::string pathSegment(const std::string& text) {
  if (text == "." || text == "..") throw AppError("registration API: invalid path segment \"" + text + "\"");
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

Json parseJson(const std::string& body, const std::string& what) {
  try {
    return Json::parse(body);
  } catch (const nlohmann::json::exception&) {
    throw AppError("registration API: " + what + " is not JSON");
  }
}

// The name quoted in a DuplicateNodeError message: between its first and
// last single quote.
std::optional<std::string> quotedNodeName(const std::string& message) {
  auto first = message.find('\'');
  auto last = message.rfind('\'');
  if (first == std::string::npos || last == first) return std::nullopt;
  return message.substr(first + 1, last - first - 1);
}

}  // namespace

RegistrationApiError::RegistrationApiError(std::string summary, std::string description, std::string hint)
    : AppError(joinError(summary, description, hint)),
      summary_(std::move(summary)),
      description_(std::move(description)),
      hint_(std::move(hint)) {}

RegistrationApiClient::RegistrationApiClient(std::shared_ptr<AuthClient> auth, const std::string& audience,
                                             std::optional<QSslConfiguration> tls,
                                             std::function<std::chrono::system_clock::time_point()> now)
    : auth_(std::move(auth)), base_url_(audience + "/access/v1/registration"), tls_(std::move(tls)), now_(std::move(now)) {
  UiLogging::log("ENV: Reg API Base " + base_url_);
}

std::string RegistrationApiClient::requestUrl(const NetworkCertificate& certStore, const std::string& path,
                                              const std::string& name) const {
  std::string url = base_url_;
  const std::string& urlPath = certStore.urlPath();
  // The URL path is "/" + organisation + "/" + network name.
  std::size_t start = 1;
  while (start <= urlPath.size()) {
    auto end = urlPath.find('/', start);
    if (end == std::string::npos) end = urlPath.size();
    url += "/" + pathSegment(urlPath.substr(start, end - start));
    start = end + 1;
  }
  url += path;
  if (!name.empty()) url += pathSegment(name);
  return url;
}

QCoro::Task<std::string> RegistrationApiClient::request(std::string method, NetworkCertificate certStore,
                                                        std::string path, std::string name, std::optional<Json> body) {
  if (method != "GET" && method != "POST" && method != "DELETE") {
    throw AppError("HTTP method " + method + " is not supported");
  }
  std::string url = requestUrl(certStore, path, name);
  // The cached token may have expired since the watchdog last looked.
  const AuthCredentials credentials = co_await auth_->getCredentials();
  if (credentials.accessTokenExpiredBy(now_())) {
    throw AppError("registration API: " + method + " " + url + ": the access token has expired");
  }
  QNetworkRequest request{QUrl(QString::fromStdString(url))};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(credentials.accessToken));
  request.setTransferTimeout(kRequestTimeoutMs);
  if (tls_) request.setSslConfiguration(*tls_);

  // A new client per request, so no connection or cookie outlives it.
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply;
  if (method == "GET") {
    reply.reset(manager.get(request));
  } else if (method == "POST") {
    reply.reset(manager.post(request, QByteArray::fromStdString(body.value_or(Json::object()).dump())));
  } else {
    reply.reset(manager.deleteResource(request));
  }
  co_await qCoro(reply.get()).waitForFinished();

  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status == 0)
    throw AppError("registration API: " + method + " " + url + ": " + reply->errorString().toStdString());
  std::string response = reply->readAll().toStdString();
  if (status < 200 || status > 299) {
    std::string reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    co_await throwHttpError(status, std::move(reason), std::move(response), std::move(url), std::move(certStore));
  }
  co_return response;
}

QCoro::Task<> RegistrationApiClient::throwHttpError(int status, std::string reason, std::string body, std::string url,
                                                    NetworkCertificate certStore) {
  std::string statusText = "HTTP Error: " + std::to_string(status);
  if (body.find("error_code") != std::string::npos) {
    Json error = Json::parse(body, nullptr, false);
    if (error.is_object() && error.contains("error_code") && error["error_code"].is_string() &&
        error.contains("message") && error["message"].is_string()) {
      std::string code = error["error_code"].get<std::string>();
      std::string message = error["message"].get<std::string>();
      if (code == "NoMoreIPAddressesAvailableError") {
        throw RegistrationApiError("All IPs in the network space have been taken", "",
                                   "Please contact network administrator for help");
      }
      if (code == "DuplicateNodeError") {
        // The node is deleted so that the caller's repeat can register anew.
        if (auto node = quotedNodeName(message)) {
          co_await deleteNebulaClient(certStore, *node);
          UiLogging::log("deleted nebula client");
        }
        throw RegistrationApiError("", "DuplicateNodeError", message);
      }
      if (code == "NodeNameInvalidError") certStore.deleteNebulaPki();
      throw RegistrationApiError(statusText, code, message);
    }
  }
  throw RegistrationApiError(statusText, reason, url);
}

QCoro::Task<Json> RegistrationApiClient::getNebulaConfig(NetworkCertificate certStore, std::string certName) {
  std::string body = co_await request("GET", std::move(certStore), "/client/config/", std::move(certName));
  Json settings = parseJson(body, "node configuration");
  if (!settings.is_object()) throw AppError("registration API: node configuration is not an object");
  co_return settings;
}

QCoro::Task<Json> RegistrationApiClient::getAllExitNodes(NetworkCertificate certStore) {
  std::string body = co_await request("GET", std::move(certStore), "/exitnode/list");
  co_return parseJson(body, "exit node list");
}

QCoro::Task<Json> RegistrationApiClient::getDNSServers(NetworkCertificate certStore) {
  std::string body = co_await request("GET", std::move(certStore), "/dnsrepeater/list");
  co_return parseJson(body, "DNS server list");
}

QCoro::Task<Json> RegistrationApiClient::createCertificate(NetworkCertificate certStore, std::string sub,
                                                           std::string deviceId, std::string publicKey) {
  Json body = Json::object();
  body["auth0_sub"] = std::move(sub);
  body["device_id"] = std::move(deviceId);
  body["public_key"] = std::move(publicKey);
  std::string response = co_await request("POST", std::move(certStore), "/client/create", {}, std::move(body));
  co_return parseJson(response, "certificate response");
}

QCoro::Task<> RegistrationApiClient::deleteNebulaClient(NetworkCertificate certStore, std::string name) {
  co_await request("DELETE", std::move(certStore), "/client/delete/", std::move(name));
}

}  // namespace app
