#include "service/core/saved_state.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "service/file_storage/storage.h"
#include "service/logging/logging.h"
#include "service/protocol/yaml_codec.h"

namespace wardend::core {

using logging::Errorf;

namespace {

// Reads a whole file; the error carries errno's kind (not-found and kin).
common::Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::failErrno("open " + path, errno);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return common::failErrno("read " + path, errno);
  return content.str();
}

}  // namespace

common::Status storeLatestRequest(const protocol::UiRequest& request) {
  auto yaml = protocol::encodeSavedRequestYaml(request);
  if (!yaml) return std::unexpected(Errorf("supervisor: Converting request to YAML: %w", yaml.error()));
  auto path = file_storage::GetUserSettingsFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: Locating user settings file write location: %w", path.error()));
  if (auto written = file_storage::writeFileAtomic(*path, *yaml, 0600); !written) {
    (void)Errorf("supervisor: Writing user settings file: %w", written.error());
  }
  return common::ok();
}

common::Result<protocol::UiRequest> retrieveLatestRequest() {
  auto path = file_storage::GetUserSettingsFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: Locating user settings file read location: %w", path.error()));
  auto content = readWholeFile(*path);
  if (!content) {
    protocol::UiRequest disconnect;
    disconnect.action = protocol::kActionDisconnect;
    return disconnect;
  }
  auto decoded = protocol::decodeSavedRequestYaml(*content);
  if (decoded.error) decoded.request.action = protocol::kActionDisconnect;
  return decoded.request;
}

common::Status storeTrustedNetworks(const std::vector<protocol::TrustedNetwork>& networks) {
  auto yaml = protocol::encodeTrustedNetworksYaml(networks);
  if (!yaml) return std::unexpected(Errorf("supervisor: marshal trusted networks: %w", yaml.error()));
  auto path = file_storage::GetTrustedNetworksFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: locate trusted networks file: %w", path.error()));
  // The temporary file and the rename are two steps so that each failure
  // keeps its own message.
  const std::string tmp = *path + ".tmp";
  if (auto written = file_storage::writeFileAtomic(tmp, *yaml, 0600); !written) {
    return std::unexpected(Errorf("supervisor: write trusted networks file: %w", written.error()));
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    const common::Error cause = common::Error::fromErrno("rename " + tmp + " " + *path, errno);
    return std::unexpected(Errorf("supervisor: rename trusted networks file: %w", cause));
  }
  return common::ok();
}

common::Result<std::vector<protocol::TrustedNetwork>> retrieveTrustedNetworks() {
  auto path = file_storage::GetTrustedNetworksFileLocation();
  if (!path) return std::unexpected(Errorf("supervisor: locate trusted networks file: %w", path.error()));
  auto content = readWholeFile(*path);
  if (!content) {
    if (common::isNotFound(content.error())) return std::vector<protocol::TrustedNetwork>{};
    return std::unexpected(Errorf("supervisor: read trusted networks file: %w", content.error()));
  }
  auto networks = protocol::decodeTrustedNetworksYaml(*content);
  if (!networks) return std::unexpected(Errorf("supervisor: parse trusted networks file: %w", networks.error()));
  return std::move(*networks);
}

}  // namespace wardend::core
