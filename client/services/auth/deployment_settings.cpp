/*
 * Finds, reads and checks the deployment file, a JSON object with one section for each environment
 * and two optional entries. loadDeploymentSettings parses it and hands each part to a helper that
 * checks it while copying it out. The first problem raises an AppError naming the file and, where
 * there is one, the section and key, so a caller gets complete settings or none.
 */
#include "client/services/auth/deployment_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "client/utils/app_error.h"

namespace app {
namespace {

// Absent, of another type and empty are all refused with one message, so later checks can count on
// a text with at least one character.
std::string requiredText(const nlohmann::json& section, const char* key, const std::string& where) {
  auto it = section.find(key);
  if (it == section.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw AppError(where + ": \"" + key + "\" must be a non-empty text");
  }
  return it->get<std::string>();
}

// The domain becomes part of every sign-in address, so it may hold nothing
// that would change the address's meaning.
bool isHostName(const std::string& text) {
  // The colon lets a port through, as in login.example.com:8443; a slash, "@" or "?" is refused.
  // The unsigned parameter matters because isalnum is undefined for negative values, which bytes
  // above 127 can be as plain char.
  return std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == ':'; });
}

Auth0Settings sectionOf(const nlohmann::json& root, const char* name, const std::string& file) {
  const std::string where = file + ": \"" + name + "\"";
  auto it = root.find(name);
  if (it == root.end() || !it->is_object()) throw AppError(where + " must be an object");
  Auth0Settings settings{requiredText(*it, "auth0Domain", where), requiredText(*it, "auth0ClientId", where),
                         requiredText(*it, "authAudience", where)};
  if (!isHostName(settings.auth0Domain)) throw AppError(where + ": \"auth0Domain\" must be a host name");
  if (!std::ranges::all_of(settings.auth0ClientId, [](unsigned char c) { return std::isalnum(c); })) {
    throw AppError(where + ": \"auth0ClientId\" must be letters and digits");
  }
  if (!settings.authAudience.starts_with("https://")) {
    throw AppError(where + ": \"authAudience\" must be an https address");
  }
  return settings;
}

DataPolicyLinks dataPolicyLinksOf(const nlohmann::json& links, const std::string& file) {
  const std::string where = file + ": \"dataPolicyLinks\"";
  if (!links.is_object()) throw AppError(where + " must be an object");
  DataPolicyLinks result{requiredText(links, "privacyPolicy", where), requiredText(links, "legalNotice", where),
                         requiredText(links, "termsOfService", where)};
  // One loop covers the three links, so the message names the section but not the link at fault.
  for (const auto* address : {&result.privacyPolicy, &result.legalNotice, &result.termsOfService}) {
    if (!address->starts_with("https://")) throw AppError(where + ": links must be https addresses");
  }
  return result;
}

}  // namespace

std::filesystem::path deploymentFilePath() {
  // A variable set to nothing counts as unset. The path is not checked here; a wrong one shows up
  // when the file is loaded.
  if (const char* file = std::getenv("VANTRI_DEPLOYMENT_FILE"); file != nullptr && *file != '\0') return file;
  return moduleDirectory() / "deployment.json";
}

DeploymentSettings loadDeploymentSettings(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw AppError("cannot read deployment settings " + file.string());
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object, so
  // the next check reports it too.
  nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
  if (!root.is_object()) throw AppError(file.string() + ": not a JSON object");
  // Both sections must be present and valid, even if the caller goes on to use just one.
  DeploymentSettings settings{sectionOf(root, "production", file.string()), sectionOf(root, "staging", file.string()),
                              std::nullopt, std::nullopt};
  if (auto ca = root.find("extraCaFile"); ca != root.end() && !ca->is_null()) {
    if (!ca->is_string() || ca->get<std::string>().empty()) {
      throw AppError(file.string() + ": \"extraCaFile\" must be a non-empty text");
    }
    std::filesystem::path path = ca->get<std::string>();
    // A relative path counts from the settings file's folder, not the working directory: "ca.pem"
    // in /etc/app/deployment.json means /etc/app/ca.pem. Whether that file exists is not checked
    // here.
    settings.extraCaFile = path.is_absolute() ? path : file.parent_path() / path;
  }
  // Unlike extraCaFile, a null here is an error: the entry must be left out or be an object with
  // all three links.
  if (auto links = root.find("dataPolicyLinks"); links != root.end()) {
    settings.dataPolicyLinks = dataPolicyLinksOf(*links, file.string());
  }
  return settings;
}

}  // namespace app
