// Route "/trusted-networks": the networks on which the supervisor service
// keeps the tunnel down, as the service last reported them, and a card for
// the network the machine is on now (known by its gateway's MAC) to trust or
// forget it. Each change sends the whole new list to the service; the list
// shown changes only when the service reports it back, so a change the
// service refuses or never confirms leaves it as it was. One change at a
// time: every action is disabled while one runs. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"

class QLabel;
class QVBoxLayout;

namespace app {

class SettingsCard;

inline constexpr char kTrustedNetworksIntro[] =
    "When the device is connected to a trusted network, Tessaro will not bring up the secure tunnel. "
    "Networks are identified by their gateway MAC address.";

class TrustedNetworksScreen final : public QWidget {
 public:
  // All three outlive the screen.
  TrustedNetworksScreen(Navigator& navigator, TrustedNetworksNotifier& trustedNetworks,
                        const StateHolder<PrimaryGatewayInfo>& primaryGateway, QWidget* parent = nullptr);

  bool busy() const { return busy_; }

 private:
  void redraw();
  void showCurrentNetwork(const PrimaryGatewayInfo& gateway);
  void showList(const std::vector<TrustedNetwork>& networks);

  // Marks the screen busy, waits for the action, and clears the mark if the
  // screen is still there. A failure is reported as uncaught; nothing is
  // shown.
  QCoro::Task<> run(std::function<QCoro::Task<>()> action);
  void onAddCurrent(const PrimaryGatewayInfo& gateway);
  void onRemove(const std::string& mac);
  // `position` is the entry's place in the list drawn, which is always the
  // holder's list: each change of it redraws.
  void onRemoveEntry(std::size_t position);

  Navigator& navigator_;
  TrustedNetworksNotifier& trusted_networks_;
  const StateHolder<PrimaryGatewayInfo>& primary_gateway_;
  bool busy_ = false;
  SettingsCard* current_card_;
  QVBoxLayout* entries_;
  QLabel* empty_;
  std::vector<TrustedNetwork> shown_;
  std::vector<SettingsCard*> entry_cards_;
  Subscription list_watch_;
  Subscription gateway_watch_;
};

}  // namespace app
