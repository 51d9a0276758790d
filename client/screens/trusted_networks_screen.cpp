/*
 * Draws the page from two holders, the trusted list and the primary gateway. A change in either
 * redraws both parts, because the top card's state depends on the two together. The buttons pass
 * their change to run(), a coroutine that holds busy_ while the notifier's call is awaited and
 * redraws before and after. The screen does not edit the list it shows; a new one arrives through
 * the watch.
 */
#include "client/screens/trusted_networks_screen.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/uncaught_error.h"
#include "client/widgets/card_column.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_buttons.h"
#include "client/widgets/settings_card.h"
#include "client/widgets/settings_text.h"

namespace app {
namespace {

// Two texts "a" and "b" give "a, b"; no texts give an empty string, which is why showList()
// handles that case itself.
QString joined(const std::vector<std::string>& texts) {
  QStringList parts;
  for (const auto& text : texts) parts << QString::fromStdString(text);
  return parts.join(", ");
}

}  // namespace

TrustedNetworksScreen::TrustedNetworksScreen(Navigator& navigator, TrustedNetworksNotifier& trustedNetworks,
                                             const StateHolder<PrimaryGatewayInfo>& primaryGateway, QWidget* parent)
    : QWidget(parent),
      navigator_(navigator),
      trusted_networks_(trustedNetworks),
      primary_gateway_(primaryGateway),
      current_card_(new SettingsCard(QString())),
      entries_(new QVBoxLayout),
      empty_(makeBodyText("No trusted networks configured.")) {
  auto* page = new CardColumn(this);
  QVBoxLayout* column = page->column();
  column->addWidget(makeBodyText(kTrustedNetworksIntro));
  column->addSpacing(kSpaceSmall);
  column->addWidget(makeCaption("Current network"));
  // This one card is reused for whatever network is current, unlike the list's cards, so
  // showCurrentNetwork() has to set or clear each of its parts.
  column->addWidget(current_card_);
  column->addSpacing(kSpaceSmall);
  column->addWidget(makeDivider());
  column->addSpacing(kSpaceSmall);
  entries_->setSpacing(kSpaceSmall);
  column->addLayout(entries_);
  column->addWidget(empty_);
  column->addStretch(1);

  layOutTitledPage(this, "Trusted Networks", page, [this] { navigator_.pop(); });

  list_watch_ = trusted_networks_.watch([this](const std::vector<TrustedNetwork>&) { redraw(); });
  gateway_watch_ = primary_gateway_.watch([this](const PrimaryGatewayInfo&) { redraw(); });
  redraw();
}

void TrustedNetworksScreen::redraw() {
  showCurrentNetwork(primary_gateway_.state());
  showList(trusted_networks_.state());
}

void TrustedNetworksScreen::showCurrentNetwork(const PrimaryGatewayInfo& gateway) {
  const QString label = QString::fromStdString(gateway.label);
  auto* button = dynamic_cast<PillButton*>(current_card_->trailing());
  // Without a MAC there is nothing to look up or send, so the card gets no button and the label
  // moves down to the subtitle.
  if (gateway.mac.empty()) {
    current_card_->setLeadingGlyph(settings_glyph::kLan);
    current_card_->setTitle("Current network cannot be identified");
    current_card_->setSubtitle(label);
    current_card_->setTrailing(nullptr);
    return;
  }
  current_card_->setTitle(label);
  if (trusted_networks_.containsGateway(gateway)) {
    current_card_->setLeadingGlyph(settings_glyph::kVerifiedUser, GlyphTone::success);
    current_card_->setSubtitle("Already in the trusted list");
    // The button is replaced only when its action changes. The redraw at the start of run()
    // happens inside this button's click, with the list still unchanged, so the button has to
    // survive it.
    if (button == nullptr || button->text() != "Remove") {
      button = new PillButton(settings_glyph::kDelete, "Remove", PillButton::Tone::tonal);
      // The MAC is read on click: the same button stays when the machine moves from one trusted
      // network to another.
      connect(button, &QAbstractButton::clicked, this, [this] { onRemove(primary_gateway_.state().mac); });
      current_card_->setTrailing(button);
    }
  } else {
    current_card_->setLeadingGlyph(settings_glyph::kLan);
    // Clears what the trusted branch may have left on the shared card.
    current_card_->setSubtitle(QString());
    if (button == nullptr || button->text() != "Trust") {
      button = new PillButton(settings_glyph::kAdd, "Trust", PillButton::Tone::filled);
      connect(button, &QAbstractButton::clicked, this, [this] { onAddCurrent(primary_gateway_.state()); });
      current_card_->setTrailing(button);
    }
  }
  // Never null here: both branches either kept a matching button or made one.
  button->setEnabled(!busy_);
}

void TrustedNetworksScreen::showList(const std::vector<TrustedNetwork>& networks) {
  // An unchanged list keeps its cards, and with them the keyboard focus.
  if (networks != shown_) {
    shown_ = networks;
    for (SettingsCard* card : entry_cards_) {
      entries_->removeWidget(card);
      card->hide();
      // Deletion waits for the event loop, so a card is not destroyed while its button is still
      // delivering a click.
      card->deleteLater();
    }
    entry_cards_.clear();
    for (std::size_t position = 0; position < shown_.size(); ++position) {
      const TrustedNetwork& network = shown_[position];
      const QString title = network.name.empty() ? "(unnamed)" : QString::fromStdString(network.name);
      auto* card = new SettingsCard(title);
      card->setSubtitle(network.gateway_macs.empty() ? "(no MAC recorded)" : joined(network.gateway_macs));
      auto* remove = new RoundIconButton(settings_glyph::kDelete, "Delete " + title);
      // The position picks out one entry even where names are missing or repeated.
      connect(remove, &QAbstractButton::clicked, this, [this, position] { onRemoveEntry(position); });
      card->setTrailing(remove);
      entries_->addWidget(card);
      entry_cards_.push_back(card);
    }
  }
  empty_->setVisible(shown_.empty());
  for (SettingsCard* card : entry_cards_) card->trailing()->setEnabled(!busy_);
}

// Takes the action by value, so it and its captures live in the coroutine's frame; the callers
// return at the first suspension, and a reference would dangle. busy_ is set before that point, so
// a second click already finds it true.
QCoro::Task<> TrustedNetworksScreen::run(std::function<QCoro::Task<>()> action) {
  busy_ = true;
  redraw();
  // Turns null if the screen is destroyed during the wait; after the await, members are reached
  // through it alone.
  QPointer<TrustedNetworksScreen> self(this);
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    // Kept until the screen is usable again, then reported even if the screen is gone.
    failure = std::current_exception();
  }
  if (self) {
    self->busy_ = false;
    self->redraw();
  }
  if (failure) reportUncaughtError(failure);
}

void TrustedNetworksScreen::onAddCurrent(const PrimaryGatewayInfo& gateway) {
  if (busy_) return;
  // Captures the notifier instead of the screen, which may close meanwhile, and copies the
  // gateway, since the argument refers to state that can change.
  run([trusted = &trusted_networks_, gateway] { return trusted->addGateway(gateway); });
}

void TrustedNetworksScreen::onRemove(const std::string& mac) {
  if (busy_) return;
  run([trusted = &trusted_networks_, mac] { return trusted->removeByMac(mac); });
}

void TrustedNetworksScreen::onRemoveEntry(std::size_t position) {
  if (busy_) return;
  std::vector<TrustedNetwork> rest = trusted_networks_.state();
  if (position < rest.size()) rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(position));
  // Sends the whole remaining list: position 1 of three sends the first and third. The lambda owns
  // it, so it lasts as long as the call.
  run([trusted = &trusted_networks_, rest = std::move(rest)] { return trusted->setAll(rest); });
}

}  // namespace app
