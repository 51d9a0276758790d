// Keeps the assembled Nebula configuration in the secure store. One entry
// serves all networks: the last saved wins. UI thread only.
#pragma once

#include <memory>

#include "client/models/network.h"
#include "client/services/storage/secure_store.h"

namespace app {

inline constexpr char kSavedNebulaNetworkKey[] = "windows_nebulaNetwork";

class NebulaConfigModificationService {
 public:
  explicit NebulaConfigModificationService(std::shared_ptr<SecureStore> store);

  // Writes the JSON text of the whole configuration. A store failure raises
  // AppError with the store's message (else its code).
  void save(const NebulaNetwork& network);

 private:
  std::shared_ptr<SecureStore> store_;
};

}  // namespace app
