/*
 * Shows the networks as cards and turns a tap into a configuration fetch followed by a change of
 * connection. Watches on the list and on the connection both lead to redraw(), which first ends a
 * selection that has become current, then updates cards and marks. selecting_network_ and
 * fetching_ carry the selection across the coroutine's wait; after a success redraw() clears them,
 * not the coroutine.
 */
#include "client/screens/network_list_screen.h"

#include <QPointer>

#include <optional>
#include <string>

#include "client/navigation/navigator.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"

namespace app {
namespace {

constexpr char16_t kNetworkGlyph = 0xe9f4;  // hub

}  // namespace

// Two nulls do not match: without a current network no card is checked, and an idle
// selecting_network_ does not count as a finished selection.
bool sameNetwork(const NetworkPtr& a, const NetworkPtr& b) {
  if (!a || !b) return false;
  return a == b || a->getUrlPath() == b->getUrlPath();
}

NetworkListScreen::NetworkListScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(inputs), list_(new CardList(this)) {
  layOutTitledPage(this, "Networks", list_, [this] { in_.navigator.pop(); });

  list_subscription_ = in_.networks.watch([this](const NetworkList&) { redraw(); });
  connection_subscription_ = in_.connection.watch([this](const ConnectionInfo&) { redraw(); });
  redraw();
}

void NetworkListScreen::redraw() {
  if (sameNetwork(selecting_network_, in_.connection.state().network)) {
    selecting_network_.reset();
    fetching_ = false;
  }
  rebuildCards();
}

void NetworkListScreen::rebuildCards() {
  const NetworkList& networks = in_.networks.state();
  // An unchanged list keeps its cards, and with them the keyboard focus.
  if (networks.networks() != shown_) {
    shown_ = networks.networks();
    list_->clear();
    for (const NetworkPtr& network : shown_) {
      ListCard* card = list_->addCard(QString::fromStdString(network->networkName), kNetworkGlyph);
      card->setSubtitle(QString::fromStdString(network->organisation));
      connect(card, &ListCard::clicked, this, [this, network] { onNetworkSelected(network); });
    }
  }
  refreshMarks();
}

void NetworkListScreen::refreshMarks() {
  const NetworkPtr& current = in_.connection.state().network;
  const auto& cards = list_->cards();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    cards[i]->setCurrent(sameNetwork(shown_[i], current));
    cards[i]->setBusy(fetching_ && shown_[i] == selecting_network_);
  }
}

// Takes the pointer by value so that the coroutine frame holds its own copy during the wait, even
// if a rebuild deletes the card whose handler passed it.
QCoro::Task<> NetworkListScreen::onNetworkSelected(NetworkPtr network) {
  if (selecting_network_) co_return;
  selecting_network_ = network;
  fetching_ = true;
  refreshMarks();

  QPointer<NetworkListScreen> self(this);
  // What the inputs refer to outlives the screen, which may be gone after the wait.
  const Inputs in = in_;
  std::optional<std::string> failure;
  try {
    co_await in.configurator.populateClientConfiguration(network);
    // The user left while it was fetching: the choice is dropped with the screen.
    if (!self) co_return;
    // No exit node is named here; the chooser fills in the saved or first one.
    in.chooser.setCurrentConnection(ConnectionInfo{network, std::nullopt});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure) co_return;
  UiLogging::log("Network selection failed: " + *failure);
  // Checked after logging, so a failure is recorded even when the screen is gone.
  if (!self) co_return;
  fetching_ = false;
  refreshMarks();
}

}  // namespace app
