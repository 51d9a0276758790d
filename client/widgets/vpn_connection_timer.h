// The connected-time display: hours, minutes and seconds since the tunnel came
// up, large, bold and monospaced so the digits do not shift as they count.
// UI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include <cstdint>

namespace app {

// "HH:MM:SS" for whole seconds >= 0; hours do not wrap and grow a third
// digit from 100 hours on.
QString formatConnectedTime(std::int64_t seconds);

class VpnConnectionTimer final : public QLabel {
  Q_OBJECT

 public:
  explicit VpnConnectionTimer(QWidget* parent = nullptr);

  // A negative value (the -1 of "no running connection") shows "00:00:00".
  void setElapsedSeconds(std::int64_t seconds);
  std::int64_t elapsedSeconds() const { return seconds_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // 48 pt unless the column is too narrow for the text, then as large as fits.
  void fitFont();

  std::int64_t seconds_ = -1;
};

}  // namespace app
