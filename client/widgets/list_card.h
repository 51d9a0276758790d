// The tappable cards of the list screens and the scrolling column that holds
// them. A card shows a leading glyph, its title (also its accessible name),
// an optional second line, and at its end either a busy spinner or, for the
// current entry, a green check mark. UI thread only.
#pragma once

#include <vector>

#include "client/widgets/card_column.h"
#include "client/widgets/pressable_surface.h"

namespace app {

class Spinner;

class ListCard final : public PressableSurface {
  Q_OBJECT

 public:
  ListCard(const QString& title, char16_t leadingGlyph, QWidget* parent = nullptr);

  QString title() const { return text(); }
  // Shown under the title and given as the accessible description.
  void setSubtitle(const QString& subtitle);
  QString subtitle() const { return subtitle_; }

  // The entry is the one in use: check mark at the card's end.
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }

  // Work for this entry is under way: a spinner replaces the check mark.
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString subtitle_;
  char16_t leading_glyph_;
  bool current_ = false;
  bool busy_ = false;
  Spinner* spinner_;
};

// A column of cards packed at its top.
class CardList final : public CardColumn {
 public:
  explicit CardList(QWidget* parent = nullptr);

  ListCard* addCard(const QString& title, char16_t leadingGlyph);
  // Removes every card. Safe from a card's own click handler: the cards are
  // hidden at once and deleted once control returns to the event loop.
  void clear();
  const std::vector<ListCard*>& cards() const { return cards_; }

 private:
  std::vector<ListCard*> cards_;
};

}  // namespace app
