// The text, caption, error line and divider of a settings page, in the
// colours of the current theme's Material roles. UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>

namespace app {

// A wrapped paragraph in the secondary text colour, selectable, named by its
// text.
QLabel* makeBodyText(const QString& text, QWidget* parent = nullptr);
// A small heading in the primary colour, named by its text.
QLabel* makeCaption(const QString& text, QWidget* parent = nullptr);
// The error line under a field: wrapped, in the error colour, without text
// until one is set.
QLabel* makeErrorText(QWidget* parent = nullptr);
// A thin horizontal rule in the outline colour.
QFrame* makeDivider(QWidget* parent = nullptr);

}  // namespace app
