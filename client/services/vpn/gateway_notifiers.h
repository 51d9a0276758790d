// The trusted-network list and the primary gateway as the service last
// reported them. The list's operations only send requests: the list itself
// changes when the service reports the new list back, so what is shown is
// always the service's. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "client/services/vpn/gateway_records.h"
#include "client/utils/state_holder.h"

namespace app {

class VpnService;

class TrustedNetworksNotifier final : public StateHolder<std::vector<TrustedNetwork>> {
 public:
  explicit TrustedNetworksNotifier(std::shared_ptr<VpnService> service);

  // False for a gateway without MAC; else whether a network lists exactly
  // that MAC text.
  bool containsGateway(const PrimaryGatewayInfo& gateway) const;
  // Adds a network named after the SSID ("Wired" without one) holding the
  // gateway's MAC, unless the MAC is empty or already trusted.
  QCoro::Task<> addGateway(PrimaryGatewayInfo gateway);
  // Sends the list without the networks holding the MAC, when there were any.
  QCoro::Task<> removeByMac(std::string mac);
  QCoro::Task<> setAll(std::vector<TrustedNetwork> networks);

 private:
  std::shared_ptr<VpnService> service_;
  Subscription updates_;
};

class PrimaryGatewayNotifier final : public StateHolder<PrimaryGatewayInfo> {
 public:
  explicit PrimaryGatewayNotifier(std::shared_ptr<VpnService> service);

 private:
  std::shared_ptr<VpnService> service_;
  Subscription updates_;
};

}  // namespace app
