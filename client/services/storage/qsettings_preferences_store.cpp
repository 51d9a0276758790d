/*
 * Maps each store call to one QSettings entry whose name is the percent-encoded key. Setters and
 * remove() end with sync(), so a change reaches the file before the call returns. Getters tell a
 * missing entry from an empty one by the validity of the QVariant.
 */
#include "client/services/storage/qsettings_preferences_store.h"

#include <QStringList>
#include <QUrl>

#include "client/services/storage/encrypted_file_secure_store.h"

namespace app {
namespace {

// Example: "splitTunnelCIDRs:/org/net" becomes "splitTunnelCIDRs%3A%2Forg%2Fnet". The encoded form
// is plain ASCII, so fromLatin1 loses nothing. Reads, writes and removals must all go through
// here, or they would address different entries.
QString settingsKey(const std::string& key) {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(key)));
}

}  // namespace

QSettingsPreferencesStore::QSettingsPreferencesStore(const QString& file_path)
    : settings_(file_path, QSettings::IniFormat) {}

std::optional<std::string> QSettingsPreferencesStore::getString(const std::string& key) const {
  QVariant value = settings_.value(settingsKey(key));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void QSettingsPreferencesStore::setString(const std::string& key, const std::string& value) {
  settings_.setValue(settingsKey(key), QString::fromStdString(value));
  settings_.sync();
}

std::optional<std::vector<std::string>> QSettingsPreferencesStore::getStringList(const std::string& key) const {
  QVariant value = settings_.value(settingsKey(key));
  if (!value.isValid()) return std::nullopt;
  std::vector<std::string> values;
  // A list of one item stands in the INI file like a plain text; toStringList() turns such a text
  // back into a list of one.
  for (const QString& item : value.toStringList()) values.push_back(item.toStdString());
  return values;
}

void QSettingsPreferencesStore::setStringList(const std::string& key, const std::vector<std::string>& values) {
  QStringList list;
  for (const auto& item : values) list.append(QString::fromStdString(item));
  settings_.setValue(settingsKey(key), list);
  settings_.sync();
}

void QSettingsPreferencesStore::remove(const std::string& key) {
  settings_.remove(settingsKey(key));
  settings_.sync();
}

QString defaultPreferencesPath() { return QString::fromStdString((clientConfigFolder() / "preferences.ini").string()); }

}  // namespace app
