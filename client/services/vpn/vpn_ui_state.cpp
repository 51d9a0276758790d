/*
 * Merges the service's three streams into one VpnUiState: each event copies the current value with
 * one field replaced and hands it to setState().
 */
#include "client/services/vpn/vpn_ui_state.h"

#include "client/services/vpn/vpn_service.h"
#include "client/utils/ui_logging.h"

namespace app {

// A given value counts even when empty: an ip of "" clears the address, while nullopt keeps it.
VpnUiState VpnUiState::copyWith(Change change) const {
  return VpnUiState{change.vpnState.value_or(vpnState), change.ip.value_or(ip),
                    change.elapsedSecsSinceConnect.value_or(elapsedSecsSinceConnect)};
}

// The base is initialised first, so currentUiState() is read before the pointer is moved into
// service_; the body must use service_.
VpnUiStateNotifier::VpnUiStateNotifier(std::shared_ptr<VpnService> service)
    : StateHolder<VpnUiState>(service->currentUiState()), service_(std::move(service)) {
  states_ = service_->states().listen([this](const VpnState& vpn_state) {
    // A repeated fixed state is the same value; every error is a new one.
    if (!vpn_state.isIdenticalTo(state().vpnState)) {
      UiLogging::log("VpnUiState updated with reason: Vpn State Changed, vpnState: " + vpn_state.kindName());
    }
    setState(state().copyWith({.vpnState = vpn_state}));
  });
  ips_ = service_->ipAddresses().listen([this](const std::string& ip) {
    if (ip != state().ip) UiLogging::log("VpnUiState updated with reason: Ip Address Changed, ip: " + ip);
    setState(state().copyWith({.ip = ip}));
  });
  elapsed_ = service_->elapsedSecsSinceConnect().listen(
      [this](std::int64_t secs) { setState(state().copyWith({.elapsedSecsSinceConnect = secs})); });
}

}  // namespace app
