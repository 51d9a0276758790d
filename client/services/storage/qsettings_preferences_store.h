// The preferences store over QSettings in INI form, one file. Keys are
// percent-encoded so the "/" of URL paths does not become a settings group.
// Each change is written to the file at once. UI thread only.
#pragma once

#include <QSettings>
#include <QString>

#include "client/services/storage/preferences_store.h"

namespace app {

class QSettingsPreferencesStore : public PreferencesStore {
 public:
  explicit QSettingsPreferencesStore(const QString& file_path);

  std::optional<std::string> getString(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const override;
  void setStringList(const std::string& key, const std::vector<std::string>& values) override;
  void remove(const std::string& key) override;

 private:
  mutable QSettings settings_;
};

// clientConfigFolder()/preferences.ini
QString defaultPreferencesPath();

}  // namespace app
