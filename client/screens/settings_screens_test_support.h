// Finding and pressing the controls of the settings screens under test, by
// accessible name and in the order the user sees them. Test thread only.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "client/services/vpn/vpn_test_support.h"
#include "client/widgets/settings_card.h"

namespace app::testing {

// Visible (within `root`) widgets of type T, top to bottom.
template <class T>
std::vector<T*> topToBottom(QWidget* root) {
  std::vector<T*> found;
  for (T* widget : root->findChildren<T*>()) {
    if (widget->isVisibleTo(root)) found.push_back(widget);
  }
  std::ranges::stable_sort(
      found, [root](QWidget* a, QWidget* b) { return a->mapTo(root, QPoint()).y() < b->mapTo(root, QPoint()).y(); });
  return found;
}

template <class T = QWidget>
std::vector<T*> allNamed(QWidget* root, const QString& name) {
  std::vector<T*> found = topToBottom<T>(root);
  std::erase_if(found, [&](T* widget) { return widget->accessibleName() != name; });
  return found;
}

// The one visible widget with that name; null when there is none or several.
template <class T = QWidget>
T* named(QWidget* root, const QString& name) {
  auto found = allNamed<T>(root, name);
  return found.size() == 1 ? found.front() : nullptr;
}

inline void click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton);
  pumpEvents();
}

// Nothing is cut off: every visible control lies within the page's width, a
// card's action within its card, and each card is as tall as its text needs.
inline void expectNothingClipped(QWidget* page) {
  for (QWidget* control : topToBottom<QWidget>(page)) {
    if (qobject_cast<QAbstractButton*>(control) == nullptr && qobject_cast<QLineEdit*>(control) == nullptr) continue;
    SCOPED_TRACE(control->accessibleName().toStdString());
    const QRect box(control->mapTo(page, QPoint()), control->size());
    EXPECT_GE(box.left(), 0);
    EXPECT_LT(box.right(), page->width());
  }
  for (SettingsCard* card : topToBottom<SettingsCard>(page)) {
    SCOPED_TRACE(card->title().toStdString());
    EXPECT_GE(card->height(), card->heightForWidth(card->width()));
    if (card->trailing() != nullptr) {
      EXPECT_TRUE(card->rect().contains(card->trailing()->geometry()));
    }
  }
}

}  // namespace app::testing
