/*
 * Turns a palette into the client's colour roles and supplies the card and icon fonts, with icon
 * names resolved to glyphs. The window colour alone decides between the light and the dark set.
 * Text and outline drawing both go through materialIconFont, which makes sure once per process
 * that the icon face has been looked for.
 */
#include "client/widgets/material.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <array>
#include <utility>

namespace app {
namespace {

constexpr char kIconFontFile[] = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
constexpr char kIconFamily[] = "Material Icons";

// The length is written out, so it has to change with the entries: too small does not compile, too
// large pads the table with entries that have empty names.
constexpr std::array<std::pair<std::string_view, char16_t>, 14> kGlyphs{{
    {"shield", glyph::kShield},
    {"hourglass_top", 0xea5b},
    {"link_off", 0xe16f},
    {"home", 0xe88a},
    {"sync", 0xe627},
    {"wifi_off", 0xe648},
    {"block", 0xe14b},
    {"error_outline", glyph::kErrorOutline},
    {"error", glyph::kError},
    {"help_outline", 0xe8fd},
    {"warning", glyph::kWarning},
    {"info", glyph::kInfo},
    {"check_circle", glyph::kCheckCircle},
    {"power_settings_new", glyph::kPower},
}};

}  // namespace

// QColor::lightness() runs from 0 to 255, so 128 splits it in the middle: a window colour at 127
// is dark, one at 128 is light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

MaterialColors materialColors(const QPalette& palette) {
  MaterialColors c;
  c.dark = isDark(palette);
  // Surface and text colour follow the palette itself; the other roles come from the fixed sets
  // below. A role added to one branch needs a value in the other too, or it stays an invalid
  // QColor there.
  c.surface = palette.color(QPalette::Window);
  c.onSurface = palette.color(QPalette::WindowText);
  if (c.dark) {
    c.primary = QColor(0x9e, 0xca, 0xff);
    c.onPrimary = QColor(0x00, 0x32, 0x58);
    c.secondary = QColor(0x3b, 0x48, 0x58);
    c.onSecondary = QColor(0xd7, 0xe3, 0xf7);
    c.tertiary = QColor(0x2c, 0x32, 0x3a);
    c.onTertiary = QColor(0xb4, 0xbe, 0xcb);
    c.error = QColor(0xff, 0xb4, 0xab);
    c.onError = QColor(0x69, 0x00, 0x05);
    c.onSurfaceVariant = QColor(0xc3, 0xc7, 0xcf);
    c.outline = QColor(0x8d, 0x91, 0x99);
    c.success = QColor(0x6d, 0xdb, 0x8c);
  } else {
    c.primary = QColor(0x00, 0x61, 0xa4);
    c.onPrimary = QColor(0xff, 0xff, 0xff);
    c.secondary = QColor(0xd3, 0xe4, 0xf8);
    c.onSecondary = QColor(0x53, 0x5f, 0x70);
    c.tertiary = QColor(0xe8, 0xee, 0xf5);
    c.onTertiary = QColor(0x4a, 0x55, 0x63);
    c.error = QColor(0xba, 0x1a, 0x1a);
    c.onError = QColor(0xff, 0xff, 0xff);
    c.onSurfaceVariant = QColor(0x43, 0x47, 0x4e);
    c.outline = QColor(0x73, 0x77, 0x7f);
    c.success = QColor(0x1b, 0x8a, 0x3c);
  }
  return c;
}

QFont cardTitleFont() {
  QFont font;
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  return font;
}

QFont cardSubtitleFont() {
  QFont font;
  font.setPixelSize(13);
  return font;
}

QFont materialIconFont(int pixelSize) {
  // fontconfig normally knows the packaged face; loading the file once more
  // covers a system whose font cache predates the package.
  static const bool loaded = [] {
    // Runs on the first call only, whatever the outcome, and needs the application object to
    // exist, since the font database depends on it.
    if (QFontDatabase::families().contains(kIconFamily)) return true;
    return QFontDatabase::addApplicationFont(kIconFontFile) >= 0;
  }();
  (void)loaded;
  QFont font(kIconFamily);
  font.setPixelSize(pixelSize);
  // Without merging, Qt does not borrow a missing code point from some other font, which could
  // show an unrelated symbol.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

constexpr std::string_view kOutlined = "_outlined";

bool isOutlinedName(std::string_view name) { return name.ends_with(kOutlined); }

QPainterPath glyphOutline(char16_t codePoint, const QRectF& box) {
  const QFont font = materialIconFont(static_cast<int>(box.height()));
  const QString text = glyphText(codePoint);
  const QRectF bounds = QFontMetricsF(font).tightBoundingRect(text);
  QPainterPath path;
  // addText takes the baseline origin, not a corner, and the tight bounds are measured from that
  // origin. With a box of 0,0 24x24 and bounds of 2,-22 20x20 the centres are (12, 12) and (12,
  // -12), so the origin becomes (0, 24) and the ink fills 2 to 22 both ways.
  path.addText(box.center() - bounds.center(), font, text);
  return path;
}

std::optional<char16_t> glyphForName(std::string_view name) {
  // "shield_outlined" is looked up as "shield". "error_outline" lacks the final "d", so it keeps
  // its full name and finds its own entry.
  if (isOutlinedName(name)) name.remove_suffix(kOutlined.size());
  for (const auto& [known, code] : kGlyphs) {
    if (known == name) return code;
  }
  return std::nullopt;
}

}  // namespace app
