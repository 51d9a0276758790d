// In-memory stores for tests: the same contracts as the real stores, with a
// switch that makes every call fail as a broken store would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/services/storage/preferences_store.h"
#include "client/services/storage/secure_store.h"

namespace app {

// Keeps secrets and preferences in public maps, so a test can fill or inspect them directly. In
// the secure store each override passes through failIfBroken() before it touches entries, so a
// failing write or removal leaves the map as it was. The preferences store has no such switch.
class MemorySecureStore : public SecureStore {
 public:
  std::optional<std::string> read(const std::string& key) override {
    failIfBroken();
    auto it = entries.find(key);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void write(const std::string& key, const std::string& value) override {
    failIfBroken();
    entries[key] = value;
  }
  void remove(const std::string& key) override {
    failIfBroken();
    entries.erase(key);
  }
  void removeAll() override {
    failIfBroken();
    entries.clear();
  }

  // Direct access bypasses the broken switch, so a test can still check the contents after a
  // failed call.
  std::map<std::string, std::string> entries;
  // When set, every call raises SecureStoreError(failure_code, failure_message).
  bool broken = false;
  std::string failure_code = "write";
  std::string failure_message = "store is broken";

 private:
  // The same code is raised whatever the call was: with the defaults a failing read() also reports
  // "write", so a test that cares about the code sets failure_code first.
  void failIfBroken() const {
    if (broken) throw SecureStoreError(failure_code, failure_message);
  }
};

class MemoryPreferencesStore : public PreferencesStore {
 public:
  std::optional<std::string> getString(const std::string& key) const override {
    auto it = strings.find(key);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setString(const std::string& key, const std::string& value) override { strings[key] = value; }
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const override {
    auto it = lists.find(key);
    return it == lists.end() ? std::nullopt : std::optional<std::vector<std::string>>(it->second);
  }
  void setStringList(const std::string& key, const std::vector<std::string>& values) override { lists[key] = values; }
  void remove(const std::string& key) override {
    // A key may stand in either map or in both, so both are erased; erasing an absent key does
    // nothing.
    strings.erase(key);
    lists.erase(key);
  }

  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> lists;
};

}  // namespace app
