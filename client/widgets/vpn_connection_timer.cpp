#include "client/widgets/vpn_connection_timer.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>

namespace app {
namespace {

constexpr qreal kPointSize = 48;
// Below this the time is hard to read at a glance; the column is never that narrow in practice.
constexpr qreal kSmallestPointSize = 18;

QFont timerFont(qreal pointSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setBold(true);
  font.setPointSizeF(pointSize);
  return font;
}

QString twoDigits(std::int64_t value) { return QString::number(value).rightJustified(2, u'0'); }

}  // namespace

QString formatConnectedTime(std::int64_t seconds) {
  return twoDigits(seconds / 3600) + ":" + twoDigits(seconds % 3600 / 60) + ":" + twoDigits(seconds % 60);
}

VpnConnectionTimer::VpnConnectionTimer(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setFont(timerFont(kPointSize));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setElapsedSeconds(-1);
}

void VpnConnectionTimer::setElapsedSeconds(std::int64_t seconds) {
  seconds_ = seconds;
  const QString text = seconds < 0 ? QStringLiteral("00:00:00") : formatConnectedTime(seconds);
  if (text == this->text()) return;
  setText(text);
  setAccessibleName(text);
  fitFont();
}

// Both hints use the full-size face, so the column keeps its shape while the
// font shrinks; there is no width floor, the text shrinks instead.
QSize VpnConnectionTimer::sizeHint() const {
  const QFontMetrics metrics(timerFont(kPointSize));
  return {metrics.horizontalAdvance(text()), metrics.height()};
}

QSize VpnConnectionTimer::minimumSizeHint() const { return {0, QFontMetrics(timerFont(kPointSize)).height()}; }

void VpnConnectionTimer::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fitFont();
}

void VpnConnectionTimer::fitFont() {
  const qreal full = QFontMetricsF(timerFont(kPointSize)).horizontalAdvance(text());
  qreal size = kPointSize;
  if (full > width() && width() > 0) size = std::max(kSmallestPointSize, kPointSize * width() / full * 0.98);
  if (qFuzzyCompare(font().pointSizeF(), size)) return;
  setFont(timerFont(size));
}

}  // namespace app
