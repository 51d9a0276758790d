/*
 * Reads a JSON file over a Settings object that starts with the built-in defaults. Keys are
 * matched against a table from key name to field, with the one list-valued key handled apart. The
 * first problem ends the load with an error that names the file, so a caller gets either complete
 * settings or none.
 */
#include "diagnostics/collectors/settings.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

namespace diag::collectors {

common::Result<Settings> loadSettings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail(common::errorf("open settings %s: no such readable file", path));
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error yields a discarded value, which is not an object
  // either. The check below therefore covers both broken JSON and a valid array or number.
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return common::fail(common::errorf("settings %s: not a JSON object", path));

  Settings settings;
  // The pointers lead into the local settings object, so they must not be used after it is
  // returned.
  const std::map<std::string, std::string*> texts = {
      {"pingTargetA", &settings.pingTargetA},         {"pingTargetB", &settings.pingTargetB},
      {"lookupName", &settings.lookupName},           {"webHost", &settings.webHost},
      {"webPort", &settings.webPort},                 {"connectTestHost", &settings.connectTestHost},
      {"connectTestPort", &settings.connectTestPort},
  };
  for (const auto& [key, value] : json.items()) {
    if (auto field = texts.find(key); field != texts.end()) {
      if (!value.is_string()) return common::fail(common::errorf("settings %s: %s must be a text", path, key));
      *field->second = value.get<std::string>();
    } else if (key == "resolvConfFiles") {
      if (!value.is_array()) return common::fail(common::errorf("settings %s: %s must be a list of texts", path, key));
      // A given list replaces the default files instead of adding to them; an empty list leaves
      // none.
      settings.resolvConfFiles.clear();
      for (const auto& file : value) {
        if (!file.is_string()) return common::fail(common::errorf("settings %s: %s must be a list of texts", path, key));
        settings.resolvConfFiles.push_back(file.get<std::string>());
      }
    } else {
      return common::fail(common::errorf("settings %s: unknown key %q", path, key));
    }
  }
  return settings;
}

}  // namespace diag::collectors
