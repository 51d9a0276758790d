// The Nebula configuration a connect runs: the request's, written to disk,
// or for an empty request the one on disk. That one holds the private key of
// whoever wrote it, so it is reused only for the user whose request wrote
// it; the user's saved-request file stands for that user. Used under the
// server's main lock only.
#pragma once

#include <string>

#include "common/error.h"

namespace wardend::core {

// "supervisor: configuration refused: <reason>", logged.
[[nodiscard]] common::Error configurationRefused(const common::Error& reason);

class StoredConfig {
 public:
  // `path` empty: the stored configuration's location.
  explicit StoredConfig(std::string path) : path_(std::move(path)) {}

  // Writes a non-empty configuration and makes it this user's; an empty one
  // keeps the stored configuration when it is this user's. Errors (logged):
  // the refusal ("config is empty and no configuration of this user is on
  // hand", kind permission) or "failed to persist config: %v".
  [[nodiscard]] common::Status take(const std::string& configYaml);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  // The saved-request file of the user whose configuration is at path_;
  // empty when no request of this run wrote it.
  std::string owner_;
};

}  // namespace wardend::core
