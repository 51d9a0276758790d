// The persistent key-value store of the user's choices (current network,
// preferred exit nodes, split-tunnel ranges). Values are texts or lists of
// texts. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::vector<std::string>> getStringList(const std::string& key) const = 0;
  virtual void setStringList(const std::string& key, const std::vector<std::string>& values) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace app
