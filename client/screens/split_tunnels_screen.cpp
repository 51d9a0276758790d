/*
 * Keeps the split tunnel page in step with the connection holder: a change there and an edit made
 * here both end in redraw(), which picks the page to show and passes the ranges on to
 * showRanges(). Adding and deleting work alike: copy the current network's list, change the copy,
 * hand it to persist(). That method brackets the store with busy_ and a redraw on either side, and
 * puts the old list back when storing throws. The network object's own list is what is read;
 * shown_ merely remembers what the cards were drawn from.
 */
#include "client/screens/split_tunnels_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/services/split_tunnels/cidr_validation.h"
#include "client/services/vpn/uncaught_error.h"
#include "client/widgets/card_column.h"
#include "client/widgets/filled_button.h"
#include "client/widgets/material.h"
#include "client/widgets/screen_title_bar.h"
#include "client/widgets/settings_buttons.h"
#include "client/widgets/settings_card.h"
#include "client/widgets/settings_text.h"

namespace app {
namespace {

constexpr int kFieldHeight = 44;

QString introFor(const Network& network) {
  return "CIDRs added here will bypass the " + QString::fromStdString(network.networkName) +
         " secure network. Use this for destinations that must not be routed through the tunnel.";
}

// HexArgb puts the alpha in front, the form a style sheet reads; plain name() would drop it. Black
// at 0.38 gives "#61000000".
QString faded(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color.name(QColor::HexArgb);
}

}  // namespace

SplitTunnelsScreen::SplitTunnelsScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection,
                                       SplitTunnelSettings& settings, QWidget* parent)
    : QWidget(parent),
      navigator_(navigator),
      connection_(connection),
      settings_(settings),
      no_network_(new QWidget),
      content_(new QWidget),
      intro_(makeBodyText(QString())),
      entries_(new QVBoxLayout),
      empty_(makeBodyText("No split tunnels configured.")),
      field_(new QLineEdit),
      error_label_(makeErrorText()),
      add_(new FilledButton("Add")) {
  auto* ranges = new CardColumn;
  ranges->column()->addWidget(intro_);
  ranges->column()->addSpacing(kSpaceSmall);
  entries_->setSpacing(kSpaceSmall);
  // showRanges() fills this layout later, so the cards land between the intro and the empty text;
  // the stretch at the end keeps them at the top.
  ranges->column()->addLayout(entries_);
  ranges->column()->addWidget(empty_);
  ranges->column()->addStretch(1);

  auto* divider = new QVBoxLayout;
  divider->setContentsMargins(kSpace, 0, kSpace, 0);
  divider->addWidget(makeDivider());

  QLabel* label = makeCaption(kAddCidrLabel);
  label->setBuddy(field_);
  field_->setAccessibleName(kAddCidrLabel);
  field_->setFixedHeight(kFieldHeight);
  auto* row = new QHBoxLayout;
  row->setSpacing(kSpaceSmall);
  row->addWidget(field_, 1);
  row->addWidget(add_);
  auto* entry = new QVBoxLayout;
  entry->setContentsMargins(kSpace, kSpace, kSpace, kSpace);
  entry->setSpacing(kSpaceSmall);
  entry->addWidget(label);
  entry->addLayout(row);
  entry->addWidget(error_label_);

  auto* content = new QVBoxLayout(content_);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->addWidget(ranges, 1);
  content->addLayout(divider);
  content->addLayout(entry);

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* placeholder = new QVBoxLayout(no_network_);
  placeholder->setContentsMargins(kSpace, kSpaceSmall, kSpace, kSpace);
  placeholder->addWidget(makeBodyText("No network selected."));
  placeholder->addStretch(1);
  // Both pages share the column with equal stretch. A hidden widget takes no room in a layout, so
  // the one redraw() shows gets the full height.
  column->addWidget(no_network_, 1);
  column->addWidget(content_, 1);

  layOutTitledPage(this, "Split Tunnels", body, [this] { navigator_.pop(); });

  // Enter and the button read the network when triggered, so an add goes to the network current at
  // that moment, not the one at construction.
  connect(field_, &QLineEdit::returnPressed, this, [this] { onAdd(connection_.state().network); });
  connect(add_, &QPushButton::clicked, this, [this] { onAdd(connection_.state().network); });
  connection_watch_ = connection_.watch([this](const ConnectionInfo&) { redraw(); });
  redraw();
}

// The field's sheet holds colours written out as text, so it does not follow a new palette until
// it is built again.
void SplitTunnelsScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyFieldStyle();
  QWidget::changeEvent(event);
}

void SplitTunnelsScreen::redraw() {
  const NetworkPtr& network = connection_.state().network;
  no_network_->setVisible(network == nullptr);
  content_->setVisible(network != nullptr);
  // The cards and shown_ stay as they were behind the hidden page; showRanges() compares them
  // again once there is a network.
  if (network == nullptr) return;

  const QString intro = introFor(*network);
  intro_->setText(intro);
  intro_->setAccessibleName(intro);
  showRanges(network);
  field_->setEnabled(!busy_);
  add_->setEnabled(!busy_);
  error_label_->setText(error_);
  error_label_->setAccessibleName(error_);
  error_label_->setVisible(!error_.isEmpty());
  // Ties the reason to the field for assistive technology, which would otherwise see it just as a
  // separate label.
  field_->setAccessibleDescription(error_);
  applyFieldStyle();
}

void SplitTunnelsScreen::showRanges(const NetworkPtr& network) {
  // Unchanged ranges keep their cards, and with them the keyboard focus.
  if (network != shown_network_ || network->splitTunnelCidrs != shown_) {
    // Reached when another network object is current, even one with equal ranges, or when the list
    // differs. The first redraw in persist() finds neither, so the cards survive until the new
    // list is in place.
    shown_network_ = network;
    shown_ = network->splitTunnelCidrs;
    for (SettingsCard* card : cards_) {
      entries_->removeWidget(card);
      card->hide();
      // A delete click gets here through onRemove() and persist() while its own button is still
      // emitting, so destroying the card at once would pull the button from under the signal.
      // hide() takes it out of sight meanwhile.
      card->deleteLater();
    }
    cards_.clear();
    for (std::size_t position = 0; position < shown_.size(); ++position) {
      const QString range = QString::fromStdString(shown_[position]);
      auto* card = new SettingsCard(range);
      auto* remove = new RoundIconButton(settings_glyph::kDelete, "Delete " + range);
      // Capturing the position is sound because a changed list rebuilds the cards with fresh
      // positions. It also tells two equal ranges apart.
      connect(remove, &QAbstractButton::clicked, this,
              [this, position] { onRemove(connection_.state().network, position); });
      card->setTrailing(remove);
      entries_->addWidget(card);
      cards_.push_back(card);
    }
  }
  empty_->setVisible(shown_.empty());
  // Runs for kept cards too, since busy_ changes without the list changing.
  for (SettingsCard* card : cards_) card->trailing()->setEnabled(!busy_);
}

// An error recolours the border both with and without focus. Border plus padding stays 13 px (1 +
// 12, or 2 + 11 when focused), so the text does not shift as focus comes and goes.
void SplitTunnelsScreen::applyFieldStyle() {
  const MaterialColors c = materialColors(palette());
  const QString border = error_.isEmpty() ? c.outline.name() : c.error.name();
  const QString focus = error_.isEmpty() ? c.primary.name() : c.error.name();
  const QString sheet = QString(
                            "QLineEdit { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px;"
                            " padding: 0 12px; selection-background-color: %3; selection-color: %4; }"
                            "QLineEdit:focus { border: 2px solid %5; padding: 0 11px; }"
                            "QLineEdit:disabled { color: %6; border-color: %7; }")
                            .arg(c.onSurface.name(), border, c.primary.name(), c.onPrimary.name(), focus,
                                 faded(c.onSurface, 0.38), faded(c.onSurface, 0.12));
  // The sheet changes the field's palette in turn; only a different one is set.
  if (field_->styleSheet() != sheet) field_->setStyleSheet(sheet);
}

void SplitTunnelsScreen::onAdd(const NetworkPtr& network) {
  if (busy_ || network == nullptr) return;
  const std::string text = field_->text().trimmed().toStdString();
  // Checked against the current list as well, so a range already there is refused. A refusal
  // leaves the field's text for correction.
  if (auto error = validateCidr(text, network->splitTunnelCidrs)) {
    error_ = QString::fromStdString(*error);
    redraw();
    return;
  }
  std::vector<std::string> cidrs = network->splitTunnelCidrs;
  cidrs.push_back(text);
  if (persist(network, std::move(cidrs))) field_->clear();
}

bool SplitTunnelsScreen::persist(const NetworkPtr& network, std::vector<std::string> cidrs) {
  // Disabling the focused field would move the focus away for good.
  const bool typing = field_->hasFocus();
  busy_ = true;
  // Cleared before storing, so an old reason is gone even if the store then fails.
  error_.clear();
  redraw();
  bool stored = true;
  std::vector<std::string> before = network->splitTunnelCidrs;
  try {
    settings_.updateSplitTunnelCIDRs(*network, cidrs);
  } catch (...) {
    stored = false;
    // The update replaces the list before storing it: a list that was not
    // stored must not be shown, nor go out with the next connect.
    network->splitTunnelCidrs = std::move(before);
    // The exception is current just inside this handler, so it has to be taken here.
    reportUncaughtError(std::current_exception());
  }
  // The order matters: redraw() enables the field only once busy_ is false, and a disabled widget
  // cannot take the focus back.
  busy_ = false;
  redraw();
  if (typing) field_->setFocus();
  return stored;
}

// Position 1 of three ranges leaves the first and third in order. If storing fails, persist()
// restores the list, which then equals shown_, so the cards stay.
void SplitTunnelsScreen::onRemove(const NetworkPtr& network, std::size_t position) {
  if (busy_ || network == nullptr) return;
  std::vector<std::string> cidrs = network->splitTunnelCidrs;
  if (position >= cidrs.size()) return;
  cidrs.erase(cidrs.begin() + static_cast<std::ptrdiff_t>(position));
  persist(network, std::move(cidrs));
}

}  // namespace app
