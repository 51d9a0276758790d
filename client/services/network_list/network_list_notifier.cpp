/*
 * Publishes the list owned by NetworkListService as observable state, copying it at construction
 * and after each reload.
 */
#include "client/services/network_list/network_list_notifier.h"

#include "client/services/service_registry.h"

namespace app {
namespace {

NetworkList initialList(const std::shared_ptr<NetworkListService>& service) {
  // Runs before the base class is built, so a null service or an unloaded list means no notifier
  // comes into being.
  if (!service || !service->networkList()) {
    throw AppError(
        "NetworkListService has not been initialized. Ensure that _initServices method in MainApp has been called "
        "and completed before accessing networkListProvider.");
  }
  return *service->networkList();
}

}  // namespace

NetworkListNotifier::NetworkListNotifier(std::shared_ptr<NetworkListService> service)
    : StateHolder<NetworkList>(initialList(service)), service_(std::move(service)) {}

void NetworkListNotifier::updateNetworkList(const AuthCredentials& credentials) {
  // If the load throws, setState is not reached and the previous state stays.
  service_->loadNetworkListUsingCredentials(credentials);
  setState(*service_->networkList());
}

std::unique_ptr<NetworkListNotifier> makeNetworkListNotifier(const ServiceRegistry& registry) {
  // An empty slot throws in shared(), before the constructor's own check.
  return std::make_unique<NetworkListNotifier>(registry.networkListService.shared());
}

}  // namespace app
