// Small coloured glyphs for the tray menu's entries, drawn at 16 x 16 and
// written as PNG files once per run: the tray takes icons as files. The
// folder is the user's own (created 0700), as a shared temporary folder
// would let another user plant or swap the files. UI thread only.
#pragma once

#include <QColor>
#include <QString>

#include <map>
#include <optional>

#include "client/tray/app_commands.h"

namespace app {

class TrayIconRenderer {
 public:
  static constexpr int kIconSize = 16;

  // Files go to `directory`, created on first use.
  explicit TrayIconRenderer(QString directory);
  // $XDG_RUNTIME_DIR/vantri_tray_icons, else the user's cache folder.
  static TrayIconRenderer& instance();
  static QString defaultDirectory();

  static QString cacheKey(const IconGlyph& glyph, const QColor& color);
  // The PNG file of the glyph in the colour; none when it cannot be drawn
  // or written (and nothing is remembered then).
  std::optional<QString> render(const IconGlyph& glyph, const QColor& color);

 private:
  bool ensureDirectory();

  QString directory_;
  bool directory_ready_ = false;
  std::map<QString, QString> cache_;
};

}  // namespace app
