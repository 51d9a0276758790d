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

bool sameNetwork(const NetworkPtr& a, const NetworkPtr& b) {
  if (!a || !b) return false;
  return a == b || a->getUrlPath() == b->getUrlPath();
}

NetworkListScreen::NetworkListScreen(Navigator& navigator, AppContext& context, QWidget* parent)
    : QWidget(parent), navigator_(navigator), context_(context), list_(new CardList(this)) {
  layOutTitledPage(this, "Networks", list_, [this] { navigator_.pop(); });

  list_subscription_ = context_.networkList->watch([this](const NetworkList&) { redraw(); });
  connection_subscription_ = context_.currentConnection->watch([this](const ConnectionInfo&) { redraw(); });
  redraw();
}

void NetworkListScreen::redraw() {
  if (sameNetwork(selecting_network_, context_.currentConnection->state().network)) {
    selecting_network_.reset();
    fetching_ = false;
  }
  rebuildCards();
}

void NetworkListScreen::rebuildCards() {
  const NetworkList& networks = context_.networkList->state();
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
  const NetworkPtr& current = context_.currentConnection->state().network;
  const auto& cards = list_->cards();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    cards[i]->setCurrent(sameNetwork(shown_[i], current));
    cards[i]->setBusy(fetching_ && shown_[i] == selecting_network_);
  }
}

QCoro::Task<> NetworkListScreen::onNetworkSelected(NetworkPtr network) {
  if (selecting_network_) co_return;
  selecting_network_ = network;
  fetching_ = true;
  refreshMarks();

  QPointer<NetworkListScreen> self(this);
  AppContext& context = context_;
  std::optional<std::string> failure;
  try {
    co_await context.networkConfig->populateClientConfiguration(network);
    // The user left while it was fetching: the choice is dropped with the screen.
    if (!self) co_return;
    context.setCurrentConnection(ConnectionInfo{network, std::nullopt});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure) co_return;
  UiLogging::log("Network selection failed: " + *failure);
  if (!self) co_return;
  fetching_ = false;
  refreshMarks();
}

}  // namespace app
