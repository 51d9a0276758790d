/*
 * Decides whether a connect may run the configuration on disk, by comparing the current user's
 * settings location with the one remembered at the last successful write.
 */
#include "service/core/stored_config.h"

#include "service/file_storage/storage.h"
#include "service/logging/logging.h"

namespace wardend::core {

using logging::Errorf;

common::Error configurationRefused(const common::Error& reason) {
  return Errorf("supervisor: configuration refused: %v", reason);
}

common::Status StoredConfig::take(const std::string& configYaml) {
  auto requester = file_storage::GetUserSettingsFileLocation();
  if (configYaml.empty()) {
    if (!requester || owner_.empty() || *requester != owner_) {
      return std::unexpected(configurationRefused(common::Error(
          "config is empty and no configuration of this user is on hand", common::ErrorKind::kPermission)));
    }
    return common::ok();
  }
  // Dropped before the write, so after a failed write no empty request can reuse whatever the file
  // then holds.
  owner_.clear();
  auto written = file_storage::WriteConfigFile(configYaml);
  if (!written) return std::unexpected(Errorf("failed to persist config: %v", written.error()));
  logging::Infof("supervisor: config file written to %s", *written);
  path_ = *written;
  // Without a settings location the new file stays unowned.
  if (requester) owner_ = *requester;
  return common::ok();
}

}  // namespace wardend::core
