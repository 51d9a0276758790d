// Everything the supervisor service reports, fanned out as broadcast streams,
// with the last value of the main ones kept for holders built later. Each
// emit stores the cache first, then adds the value to its stream. UI thread
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/services/vpn/gateway_records.h"
#include "client/services/vpn/vpn_state.h"
#include "client/utils/broadcast.h"

namespace app {

class VpnOutputs {
 public:
  // Also logs "VPN State in VpnOutputs widget: " and the state's kind.
  void emitState(VpnState state);
  // An absent address becomes the empty text.
  void emitIp(std::optional<std::string> ip);
  // -1 when not connected.
  void emitElapsedSecsSinceConnect(std::int64_t secs);
  void emitNebulaVersion(std::string version);
  void emitNebulaLogFilePath(std::string path);
  void emitSupervisorLogFilePath(std::string path);
  void emitPrimaryGateway(PrimaryGatewayInfo gateway);
  void emitTrustedNetworks(std::vector<TrustedNetwork> networks);

  const Broadcast<VpnState>& states() const { return states_; }
  const Broadcast<std::string>& ipAddresses() const { return ips_; }
  const Broadcast<std::int64_t>& elapsedSecsSinceConnect() const { return elapsed_; }
  const Broadcast<std::string>& nebulaVersions() const { return nebula_versions_; }
  const Broadcast<std::string>& nebulaLogFilePaths() const { return nebula_log_paths_; }
  const Broadcast<std::string>& supervisorLogFilePaths() const { return supervisor_log_paths_; }
  const Broadcast<PrimaryGatewayInfo>& primaryGateway() const { return primary_gateway_; }
  const Broadcast<std::vector<TrustedNetwork>>& trustedNetworks() const { return trusted_networks_; }

  const VpnState& currentState() const { return current_state_; }
  const std::string& currentIp() const { return current_ip_; }
  std::int64_t currentElapsedSecs() const { return current_elapsed_secs_; }
  const PrimaryGatewayInfo& currentPrimaryGateway() const { return current_primary_gateway_; }
  const std::vector<TrustedNetwork>& currentTrustedNetworks() const { return current_trusted_networks_; }

 private:
  Broadcast<VpnState> states_;
  Broadcast<std::string> ips_;
  Broadcast<std::int64_t> elapsed_;
  Broadcast<std::string> nebula_versions_;
  Broadcast<std::string> nebula_log_paths_;
  Broadcast<std::string> supervisor_log_paths_;
  Broadcast<PrimaryGatewayInfo> primary_gateway_;
  Broadcast<std::vector<TrustedNetwork>> trusted_networks_;

  VpnState current_state_ = VpnState::notConnected();
  std::string current_ip_;
  std::int64_t current_elapsed_secs_ = 0;
  PrimaryGatewayInfo current_primary_gateway_;
  std::vector<TrustedNetwork> current_trusted_networks_;
};

}  // namespace app
