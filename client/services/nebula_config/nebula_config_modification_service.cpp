/*
 * Hands the configuration to the store as one JSON text and logs the success after the write has
 * returned without an error.
 */
#include "client/services/nebula_config/nebula_config_modification_service.h"

#include "client/utils/ui_logging.h"

namespace app {

NebulaConfigModificationService::NebulaConfigModificationService(std::shared_ptr<SecureStore> store)
    : store_(std::move(store)) {}

void NebulaConfigModificationService::save(const NebulaNetwork& network) {
  try {
    store_->write(kSavedNebulaNetworkKey, network.config.dump());
  } catch (const SecureStoreError& e) {
    // Covers the store's own errors; others, such as dump() failing on invalid UTF-8, pass
    // through.
    std::string message = e.what();
    throw AppError(message.empty() ? e.code() : message);
  }
  UiLogging::log("NebulaNetwork " + network.name() + " saved successfully");
}

}  // namespace app
