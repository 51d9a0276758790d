/*
 * Turns an access token into the list of networks it grants. A load logs a few facts, names the
 * user to the diagnostics sink, decodes the token's payload and replaces the list only once
 * everything before has succeeded. An absent or differently shaped claim means no networks,
 * whereas an unreadable token or a non-text permission is an error.
 */
#include "client/services/network_list/network_list_service.h"

#include <QByteArray>

#include <algorithm>
#include <functional>

#include "client/utils/ui_logging.h"

namespace app {
namespace {

constexpr char kPermissionsClaim[] = "ai.korvane.tessaro";
constexpr char kGrantSuffix[] = "client:create";

// Counts separators plus one: "korvane:lab:client:create" has 3 colons and so 4 parts, and an
// empty text counts as 1.
std::size_t partCount(const std::string& text) { return std::ranges::count(text, ':') + 1; }

// One fact per line; a fact that cannot be built is logged in its place and
// does not stop the load.
void logFact(const char* label, const std::function<std::string()>& line) {
  // The text is built by a callback so that an exception thrown while building it is caught here
  // too.
  try {
    UiLogging::log(line());
  } catch (const std::exception& e) {
    UiLogging::log(std::string("EXCEPTION while logging (") + label + "): " + e.what());
  }
}

// The JSON object in the middle part of a JWT (base64url, padding optional).
// The signature is not checked: the token came from the identity provider
// over TLS, and the service checks it on every API call anyway.
nlohmann::json tokenPayload(const std::string& token) {
  auto first = token.find('.');
  auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  // Also covers a token with no dot at all, since second is then npos as well.
  if (second == std::string::npos) throw AppError("access token is not a JWT");
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
                                     QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw AppError("access token payload is not base64url");
  auto payload = nlohmann::json::parse((*decoded).toStdString(), nullptr, false);
  if (!payload.is_object()) throw AppError("access token payload is not a JSON object");
  return payload;
}

}  // namespace

NetworkList networksFromAccessToken(const std::string& accessToken) {
  nlohmann::json payload = tokenPayload(accessToken);
  auto claim = payload.find(kPermissionsClaim);
  if (claim == payload.end() || !claim->is_object()) return NetworkList();
  auto permissions = claim->find("permissions");
  if (permissions == claim->end() || !permissions->is_array()) return NetworkList();

  std::vector<NetworkPtr> networks;
  for (const auto& permission : *permissions) {
    if (!permission.is_string()) throw AppError("permission is not a text: " + permission.dump());
    std::string text = permission.get<std::string>();
    // Both tests are needed: "korvane:client:create" has the suffix but 3 parts, while
    // "x:y:admin:create" has 4 parts but the wrong suffix.
    if (text.ends_with(kGrantSuffix) && partCount(text) == 4) networks.push_back(std::make_shared<NebulaNetwork>(text));
  }
  return NetworkList(std::move(networks));
}

NetworkListService::NetworkListService(std::shared_ptr<DiagnosticsSink> sink, std::shared_ptr<SecureStore> secureStore)
    : sink_(std::move(sink)), secure_store_(std::move(secureStore)) {}

void NetworkListService::loadNetworkListUsingCredentials(const AuthCredentials& credentials) {
  try {
    // Records only that a token arrived; its text stays out of the log.
    logFact("access token", [] { return std::string("ETS Got an Access Token"); });
    logFact("expiry", [&] { return "Expires at: " + logTime(credentials.expiresAt); });
    // A profile without "sub" makes at() throw, which costs this one log line and not the load.
    logFact("user", [&] { return "User: " + credentials.userProfile.at("sub").get<std::string>(); });
    sink_->setUserIdentifier(credentials.subject());
    // Assigned only after parsing has returned, so a failed load keeps the earlier list.
    list_ = networksFromAccessToken(credentials.accessToken);
  } catch (const std::exception& e) {
    // The cause is recognised by its name inside the message text, so it is found whatever
    // exception type carries it.
    if (std::string(e.what()).find("BadPaddingException") != std::string::npos) {
      sink_->recordError(std::current_exception(), {}, "Failed to decrypt secure storage credentials");
      secure_store_->removeAll();
    }
    // Rethrows the original exception with its type intact, whether or not the store was emptied.
    throw;
  }
}

}  // namespace app
