/*
 * Shows the exit nodes of the current network as cards and passes a tap on to the connection
 * chooser. The watch on the connection state leads to redraw(), which rebuilds the cards when the
 * node list differs from shown_ and then renews the current mark. A tap sets no mark itself: the
 * mark moves when the changed connection state comes back through the watch.
 */
#include "client/screens/gateway_list_screen.h"

#include <string>

#include "client/navigation/navigator.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"

namespace app {
namespace {

constexpr char16_t kGatewayGlyph = 0xe80b;  // public

// Joins the two parts only when both are present: region "Oslo" with no address gives "Oslo",
// without a dangling separator. With both empty the first return yields an empty string.
QString describe(const ExitNode& node) {
  if (node.region.empty()) return QString::fromStdString(node.public_ip);
  if (node.public_ip.empty()) return QString::fromStdString(node.region);
  return QString::fromStdString(node.region + " \u00b7 " + node.public_ip);
}

}  // namespace

GatewayListScreen::GatewayListScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection,
                                     ConnectionChooser& chooser, QWidget* parent)
    : QWidget(parent), navigator_(navigator), connection_(connection), chooser_(chooser), list_(new CardList(this)) {
  layOutTitledPage(this, "Networks", list_, [this] { navigator_.pop(); });

  connection_subscription_ = connection_.watch([this](const ConnectionInfo&) { redraw(); });
  redraw();
}

void GatewayListScreen::redraw() {
  const ConnectionInfo& current = connection_.state();
  std::vector<ExitNode> nodes = current.network ? current.network->exitNodes : std::vector<ExitNode>{};
  // Unchanged entries keep their cards, and with them the keyboard focus.
  if (nodes != shown_) {
    shown_ = std::move(nodes);
    list_->clear();
    for (const ExitNode& node : shown_) {
      ListCard* card = list_->addCard(QString::fromStdString(node.name), kGatewayGlyph);
      card->setSubtitle(describe(node));
      // Captures the node by value, since shown_ is replaced on a later rebuild and a reference
      // into it would dangle.
      connect(card, &ListCard::clicked, this, [this, node] { onExitNodeSelected(node); });
    }
  }
  const auto& cards = list_->cards();
  // Relies on cards and shown_ having the same length and order. Without a current exit node no
  // card is marked.
  for (std::size_t i = 0; i < cards.size(); ++i) cards[i]->setCurrent(current.exitNode == shown_[i]);
}

void GatewayListScreen::onExitNodeSelected(const ExitNode& node) {
  const ConnectionInfo& current = connection_.state();
  try {
    chooser_.setCurrentConnection(current.copyWith(node));
  } catch (const std::exception& e) {
    UiLogging::log(std::string("Gateway selection failed: ") + e.what());
  }
}

}  // namespace app
