// The client of the maker's registration API: node configuration, exit
// nodes, DNS servers, certificate signing and node deletion for one network
// at a time. Every request carries the signed-in user's access token as a
// bearer token, taken from getCredentials just before (which renews it when
// due); a token known to have expired is never sent. A status outside
// 200-299 becomes a RegistrationApiError. UI thread only; the client must
// outlive the tasks it returns.
#pragma once

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/services/auth/auth_client.h"
#include "client/services/registration/network_certificate.h"
#include "client/utils/app_error.h"

namespace app {

// An API failure: a summary, a description and a hint; the text holds all
// three that are not empty, as "summary: description (hint)".
class RegistrationApiError : public AppError {
 public:
  RegistrationApiError(std::string summary, std::string description, std::string hint);
  const std::string& summary() const { return summary_; }
  const std::string& description() const { return description_; }
  const std::string& hint() const { return hint_; }

 private:
  std::string summary_;
  std::string description_;
  std::string hint_;
};

class RegistrationApiClient {
 public:
  // `audience` is the API audience URL of the deployment (no trailing
  // slash). `tls` replaces the default TLS settings when given, for a
  // deployment whose CA is not among the system's (the lab); certificate
  // errors are never ignored.
  // `now` tells whether a token has expired.
  RegistrationApiClient(std::shared_ptr<AuthClient> auth, const std::string& audience,
                        std::optional<QSslConfiguration> tls = std::nullopt,
                        std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now);

  // audience + "/access/v1/registration"
  const std::string& baseUrl() const { return base_url_; }

  // GET /client/config/<certName>: the Nebula settings for this node.
  QCoro::Task<nlohmann::ordered_json> getNebulaConfig(NetworkCertificate certStore, std::string certName);
  // GET /exitnode/list: an array of exit-node objects (or null).
  QCoro::Task<nlohmann::ordered_json> getAllExitNodes(NetworkCertificate certStore);
  // GET /dnsrepeater/list: an array of DNS-server objects (or null).
  QCoro::Task<nlohmann::ordered_json> getDNSServers(NetworkCertificate certStore);
  // POST /client/create: a response whose "pki" holds "ca" and "cert".
  QCoro::Task<nlohmann::ordered_json> createCertificate(NetworkCertificate certStore, std::string sub,
                                                        std::string deviceId, std::string publicKey);
  // DELETE /client/delete/<name>
  QCoro::Task<> deleteNebulaClient(NetworkCertificate certStore, std::string name);

  // The one request operation: method "GET", "POST" or "DELETE" (any other
  // fails with "HTTP method <m> is not supported") to base + URL path + path
  // + name. Returns the response body. Raises, sending nothing, when the
  // credentials cannot be had or their access token has expired.
  QCoro::Task<std::string> request(std::string method, NetworkCertificate certStore, std::string path,
                                   std::string name = {}, std::optional<nlohmann::ordered_json> body = std::nullopt);

 private:
  std::string requestUrl(const NetworkCertificate& certStore, const std::string& path, const std::string& name) const;
  QCoro::Task<> throwHttpError(int status, std::string reason, std::string body, std::string url,
                               NetworkCertificate certStore);

  std::shared_ptr<AuthClient> auth_;
  std::string base_url_;
  std::optional<QSslConfiguration> tls_;
  std::function<std::chrono::system_clock::time_point()> now_;
};

}  // namespace app
