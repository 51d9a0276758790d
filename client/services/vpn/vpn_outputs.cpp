/*
 * Takes each report and hands it to the stream of its kind. States, addresses, seconds, gateway
 * and trusted networks are also cached, while versions and log paths are only broadcast, so a
 * listener that subscribes late cannot read those back here.
 */
#include "client/services/vpn/vpn_outputs.h"

#include "client/utils/ui_logging.h"

namespace app {

void VpnOutputs::emitState(VpnState state) {
  // Copied because the log line and the stream still use the value.
  current_state_ = state;
  UiLogging::log("VPN State in VpnOutputs widget: " + state.kindName());
  states_.add(std::move(state));
}

void VpnOutputs::emitIp(std::optional<std::string> ip) {
  current_ip_ = ip.value_or(std::string());
  ips_.add(current_ip_);
}

void VpnOutputs::emitElapsedSecsSinceConnect(std::int64_t secs) {
  current_elapsed_secs_ = secs;
  elapsed_.add(secs);
}

void VpnOutputs::emitNebulaVersion(std::string version) { nebula_versions_.add(std::move(version)); }

void VpnOutputs::emitNebulaLogFilePath(std::string path) { nebula_log_paths_.add(std::move(path)); }

void VpnOutputs::emitSupervisorLogFilePath(std::string path) { supervisor_log_paths_.add(std::move(path)); }

void VpnOutputs::emitPrimaryGateway(PrimaryGatewayInfo gateway) {
  current_primary_gateway_ = gateway;
  primary_gateway_.add(std::move(gateway));
}

void VpnOutputs::emitTrustedNetworks(std::vector<TrustedNetwork> networks) {
  current_trusted_networks_ = networks;
  trusted_networks_.add(std::move(networks));
}

}  // namespace app
