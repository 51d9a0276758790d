/*
 * Keeps the elapsed-time clock: setConnectedMsSinceEpoch starts or stops the timer, and tick turns
 * the clock's reading into seconds for the outputs. Until init has set the outputs, values are
 * kept but not emitted.
 */
#include "client/services/vpn/vpn_backend.h"

#include <chrono>
#include <cmath>

namespace app {

std::int64_t systemEpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

VpnBackend::VpnBackend(EpochMsClock now) : now_(std::move(now)) {}

QCoro::Task<> VpnBackend::init(VpnOutputs& outputs) {
  outputs_ = &outputs;
  co_return;
}

void VpnBackend::setConnectedMsSinceEpoch(std::int64_t ms) {
  connected_ms_since_epoch_ = ms;
  if (ms < 1) {
    elapsed_timer_.reset();
    last_elapsed_secs_ = -1;
    if (outputs_ != nullptr) outputs_->emitElapsedSecsSinceConnect(-1);
    return;
  }
  // A running timer goes on; it reads the start time afresh on every tick.
  if (elapsed_timer_) return;
  elapsed_timer_ = std::make_unique<QTimer>();
  elapsed_timer_->setInterval(250);
  QObject::connect(elapsed_timer_.get(), &QTimer::timeout, [this] { tick(); });
  elapsed_timer_->start();
}

void VpnBackend::tick() {
  // Floor rounds down, not toward zero: 2999 ms gives 2, and a start 2500 ms ahead gives -3, where
  // integer division would give -2.
  const auto secs =
      static_cast<std::int64_t>(std::floor(static_cast<double>(now_() - connected_ms_since_epoch_) / 1000.0));
  if (secs == last_elapsed_secs_) return;
  last_elapsed_secs_ = secs;
  if (outputs_ != nullptr) outputs_->emitElapsedSecsSinceConnect(secs);
}

}  // namespace app
