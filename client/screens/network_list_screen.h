// Route "/networkList": the networks the user may join, one card each, the
// current one checked. Tapping a card fetches that network's configuration
// and makes it the current connection, one selection at a time; a failed
// selection is not shown and blocks further taps until the screen is opened
// anew. The back button pops the navigator. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/navigation/navigator.h"
#include "client/screens/screen_actions.h"
#include "client/services/registration/network_configurator.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"
#include "client/widgets/list_card.h"

namespace app {

class NetworkListScreen final : public QWidget {
 public:
  // What the screen reads and calls; all of it outlives the screen.
  struct Inputs {
    Navigator& navigator;
    const StateHolder<NetworkList>& networks;
    const StateHolder<ConnectionInfo>& connection;
    ConnectionChooser& chooser;
    NetworkConfigurator& configurator;
  };
  explicit NetworkListScreen(Inputs inputs, QWidget* parent = nullptr);

 private:
  // On each change of the list or the current connection: a selection that
  // has become the current connection is over.
  void redraw();
  void rebuildCards();
  void refreshMarks();
  QCoro::Task<> onNetworkSelected(NetworkPtr network);

  Inputs in_;
  CardList* list_;
  // The networks behind the cards, in card order.
  std::vector<NetworkPtr> shown_;
  // The network whose selection is under way, or failed.
  NetworkPtr selecting_network_;
  // The configuration fetch for `selecting_network_` is still running.
  bool fetching_ = false;
  Subscription list_subscription_;
  Subscription connection_subscription_;
};

// The same network: one object, or one organisation and name.
bool sameNetwork(const NetworkPtr& a, const NetworkPtr& b);

}  // namespace app
