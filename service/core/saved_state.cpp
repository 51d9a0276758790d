/*
 * Turns the service's saved records into text and back, and leaves the reading and replacing to
 * the OsStorage it is given. The latest request and the trusted networks go through the YAML
 * codec, the interface lists through JSON. No record is read or written until file_storage has
 * given its path. Changing an interface list is a read followed by a whole-file write with no lock
 * around them, so two callers changing one kind at once could lose a name.
 */
#include "service/core/saved_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service/file_storage/storage.h"
#include "service/logging/logging.h"
#include "service/protocol/yaml_codec.h"

namespace wardend::core {

using logging::ErrorLogf;
using logging::Errorf;

namespace {

common::Result<std::string> changedInterfacesFile(ChangedSetting kind) {
  auto root = file_storage::GetPersistentStorageDirectory();
  if (!root) return root;
  // Whatever is not ipv6Off gets the DNS file, so a new kind needs its own branch here or it would
  // share that list.
  return *root + (kind == ChangedSetting::ipv6Off ? "/ipv6_disabled.json" : "/dns_taken_over.json");
}

common::Status storeChangedInterfaces(OsStorage& storage, const std::string& path,
                                      const std::vector<std::string>& names) {
  return storage.replace(path, nlohmann::json(names).dump());
}

}  // namespace

common::Result<std::vector<std::string>> retrieveChangedInterfaces(OsStorage& storage, ChangedSetting kind) {
  auto path = changedInterfacesFile(kind);
  if (!path) return common::fail(path.error());
  auto content = storage.read(*path);
  if (!content) {
    // Only not-found means that nothing was recorded; another read error is passed on, so a caller
    // does not take it for an empty list.
    if (common::isNotFound(content.error())) return std::vector<std::string>{};
    return common::fail(content.error());
  }
  // With exceptions off, bad syntax yields a discarded value, which is not an array, so broken
  // JSON and JSON of the wrong shape end in the same error.
  const auto doc = nlohmann::json::parse(*content, nullptr, false);
  if (!doc.is_array()) return common::fail("parse " + *path + ": want a list of names", common::ErrorKind::kInvalid);
  std::vector<std::string> names;
  for (const auto& item : doc) {
    if (!item.is_string()) return common::fail("parse " + *path + ": want a list of names", common::ErrorKind::kInvalid);
    names.push_back(item.get<std::string>());
  }
  return names;
}

common::Status recordChangedInterface(OsStorage& storage, ChangedSetting kind, const std::string& name) {
  auto path = changedInterfacesFile(kind);
  if (!path) return common::fail(path.error());
  // A list that cannot be read ends the call before the write, so a damaged file is not
  // overwritten with a list of one name.
  auto names = retrieveChangedInterfaces(storage, kind);
  if (!names) return common::fail(names.error());
  if (std::find(names->begin(), names->end(), name) != names->end()) return common::ok();
  names->push_back(name);
  return storeChangedInterfaces(storage, *path, *names);
}

common::Status forgetChangedInterface(OsStorage& storage, ChangedSetting kind, const std::string& name) {
  auto path = changedInterfacesFile(kind);
  if (!path) return common::fail(path.error());
  auto names = retrieveChangedInterfaces(storage, kind);
  if (!names) return common::fail(names.error());
  // With eth0 and Wi-Fi 2 listed, forgetting wlan9 erases 0 names and leaves the file alone;
  // forgetting eth0 erases 1 and writes the rest. Taking out the last name writes an empty list
  // and keeps the file.
  if (std::erase(*names, name) == 0) return common::ok();
  return storeChangedInterfaces(storage, *path, *names);
}

common::Status storeLatestRequest(OsStorage& storage, const common::protocol::UiRequest& request) {
  auto yaml = protocol::encodeSavedRequestYaml(request);
  if (!yaml) return std::unexpected(Errorf("supervisor: Converting request to YAML: %w", yaml.error()));
  auto path = file_storage::GetUserSettingsFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: Locating user settings file write location: %w", path.error()));
  if (auto written = storage.replace(*path, *yaml); !written) {
    ErrorLogf("supervisor: Writing user settings file: %w", written.error());
  }
  return common::ok();
}

common::Result<common::protocol::UiRequest> retrieveLatestRequest(OsStorage& storage) {
  auto path = file_storage::GetUserSettingsFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: Locating user settings file read location: %w", path.error()));
  auto content = storage.read(*path);
  // Here a read error of whatever kind becomes a disconnect, so the caller gets an error only when
  // the path cannot be located.
  if (!content) {
    common::protocol::UiRequest disconnect;
    disconnect.action = common::protocol::kActionDisconnect;
    return disconnect;
  }
  auto decoded = protocol::decodeSavedRequestYaml(*content);
  // The decoder hands back what it parsed along with the error; replacing the action keeps a
  // half-read file from acting as a connect.
  if (decoded.error) decoded.request.action = common::protocol::kActionDisconnect;
  return decoded.request;
}

common::Status storeTrustedNetworks(OsStorage& storage,
                                    const std::vector<common::protocol::TrustedNetwork>& networks) {
  auto yaml = protocol::encodeTrustedNetworksYaml(networks);
  if (!yaml) return std::unexpected(Errorf("supervisor: marshal trusted networks: %w", yaml.error()));
  auto path = file_storage::GetTrustedNetworksFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: locate trusted networks file: %w", path.error()));
  // Unlike in storeLatestRequest, a failed write reaches the caller.
  if (auto written = storage.replace(*path, *yaml); !written) {
    return std::unexpected(Errorf("supervisor: write trusted networks file: %w", written.error()));
  }
  return common::ok();
}

common::Result<std::vector<common::protocol::TrustedNetwork>> retrieveTrustedNetworks(OsStorage& storage) {
  auto path = file_storage::GetTrustedNetworksFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: locate trusted networks file: %w", path.error()));
  auto content = storage.read(*path);
  if (!content) {
    if (common::isNotFound(content.error())) return std::vector<common::protocol::TrustedNetwork>{};
    return std::unexpected(Errorf("supervisor: read trusted networks file: %w", content.error()));
  }
  auto networks = protocol::decodeTrustedNetworksYaml(*content);
  if (!networks) return std::unexpected(Errorf("supervisor: parse trusted networks file: %w", networks.error()));
  return std::move(*networks);
}

}  // namespace wardend::core
