/*
 * Mirrors the trusted networks and the primary gateway of the VPN service as state. Edits leave
 * the local list alone: each sends a complete new list to the service, and the state changes only
 * when the service's stream delivers one.
 */
#include "client/services/vpn/gateway_notifiers.h"

#include <algorithm>

#include "client/services/vpn/vpn_service.h"

namespace app {

// The base is initialised before the member, so it reads the current list before the pointer is
// moved away; the body must use service_.
TrustedNetworksNotifier::TrustedNetworksNotifier(std::shared_ptr<VpnService> service)
    : StateHolder<std::vector<TrustedNetwork>>(service->outputs().currentTrustedNetworks()),
      service_(std::move(service)) {
  updates_ = service_->trustedNetworks().listen([this](const std::vector<TrustedNetwork>& list) { setState(list); });
}

bool TrustedNetworksNotifier::containsGateway(const PrimaryGatewayInfo& gateway) const {
  // Without a MAC there is nothing to match, so the gateway counts as not trusted.
  if (gateway.mac.empty()) return false;
  return std::ranges::any_of(state(), [&](const TrustedNetwork& network) {
    return std::ranges::find(network.gateway_macs, gateway.mac) != network.gateway_macs.end();
  });
}

QCoro::Task<> TrustedNetworksNotifier::addGateway(PrimaryGatewayInfo gateway) {
  if (gateway.mac.empty() || containsGateway(gateway)) co_return;
  auto list = state();
  list.push_back(TrustedNetwork{gateway.ssid.empty() ? "Wired" : gateway.ssid, {gateway.mac}, {}, {}});
  co_await service_->setTrustedNetworks(std::move(list));
}

QCoro::Task<> TrustedNetworksNotifier::removeByMac(std::string mac) {
  if (mac.empty()) co_return;
  std::vector<TrustedNetwork> kept;
  for (const auto& network : state()) {
    // One matching MAC drops the whole network, its other MACs included.
    if (std::ranges::find(network.gateway_macs, mac) == network.gateway_macs.end()) kept.push_back(network);
  }
  // Equal sizes mean nothing matched, so no request is sent.
  if (kept.size() == state().size()) co_return;
  co_await service_->setTrustedNetworks(std::move(kept));
}

QCoro::Task<> TrustedNetworksNotifier::setAll(std::vector<TrustedNetwork> networks) {
  co_await service_->setTrustedNetworks(std::move(networks));
}

PrimaryGatewayNotifier::PrimaryGatewayNotifier(std::shared_ptr<VpnService> service)
    : StateHolder<PrimaryGatewayInfo>(service->outputs().currentPrimaryGateway()), service_(std::move(service)) {
  updates_ = service_->primaryGateway().listen([this](const PrimaryGatewayInfo& gateway) { setState(gateway); });
}

}  // namespace app
