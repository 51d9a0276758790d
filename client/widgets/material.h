// The Material look the screens share: the colour roles of the current light
// or dark theme, the spacing steps, and the Material Icons font with the code
// points of the glyphs the client draws. UI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <optional>
#include <string_view>

namespace app {

inline constexpr int kSpaceSmall = 8;
inline constexpr int kSpace = 16;
inline constexpr int kSpaceLarge = 24;
inline constexpr int kCornerRadius = 12;

struct MaterialColors {
  bool dark = false;
  QColor primary, onPrimary;
  QColor secondary, onSecondary;
  QColor tertiary, onTertiary;
  QColor error, onError;
  QColor surface, onSurface, onSurfaceVariant;
  QColor outline;
  QColor success;
};

// A palette counts as dark when its window colour is.
bool isDark(const QPalette& palette);
MaterialColors materialColors(const QPalette& palette);

// The Material Icons face at the given pixel size.
QFont materialIconFont(int pixelSize);

// The two lines of a card: its title (16 px, medium) and the line under it (13 px).
QFont cardTitleFont();
QFont cardSubtitleFont();

inline QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

// Code points of the Material Icons glyphs, by their Material names.
namespace glyph {
inline constexpr char16_t kShield = 0xe9e0;
inline constexpr char16_t kPower = 0xe8ac;           // power_settings_new
inline constexpr char16_t kError = 0xe000;
inline constexpr char16_t kErrorOutline = 0xe001;
inline constexpr char16_t kWarning = 0xe002;
inline constexpr char16_t kCheckCircle = 0xe86c;
inline constexpr char16_t kChevronRight = 0xe5cc;
inline constexpr char16_t kArrowBack = 0xe5c4;
inline constexpr char16_t kInfo = 0xe88e;
}  // namespace glyph

// The code point of a Material icon name used by the tunnel states ("shield",
// "hourglass_top", "wifi_off", ...); an "_outlined" suffix names the same
// glyph. None for a name outside the client's set.
std::optional<char16_t> glyphForName(std::string_view name);
// True for the "_outlined" names: the installed face has only the filled
// form of those, so they are drawn as the outline of the filled glyph.
bool isOutlinedName(std::string_view name);

inline QString glyphText(char16_t codePoint) { return QString(QChar(codePoint)); }

// The outline of the glyph, centred in `box` and as high as it, for stroking.
QPainterPath glyphOutline(char16_t codePoint, const QRectF& box);

}  // namespace app
