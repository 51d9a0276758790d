// Route "/gatewayList": the exit nodes of the current network, one card
// each, the current one checked. Tapping a card makes it the current exit
// node at once; the screen stays. The back button pops the navigator. UI
// thread only.
#pragma once

#include <QWidget>

#include <vector>

#include "client/models/connection_info.h"
#include "client/navigation/navigator.h"
#include "client/screens/screen_actions.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"
#include "client/widgets/list_card.h"

namespace app {

class GatewayListScreen final : public QWidget {
 public:
  // All three outlive the screen.
  GatewayListScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection, ConnectionChooser& chooser,
                    QWidget* parent = nullptr);

 private:
  void redraw();
  void onExitNodeSelected(const ExitNode& node);

  Navigator& navigator_;
  const StateHolder<ConnectionInfo>& connection_;
  ConnectionChooser& chooser_;
  CardList* list_;
  // The exit nodes behind the cards, in card order.
  std::vector<ExitNode> shown_;
  Subscription connection_subscription_;
};

}  // namespace app
