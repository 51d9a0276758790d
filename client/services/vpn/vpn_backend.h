// The tunnel backend behind VpnService, and the elapsed-time clock every
// backend shares: from the first "connected since" time of at least 1 ms a
// 250 ms timer emits the whole seconds since then, each value once; a time
// below 1 stops it and emits -1. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/models/connection_info.h"
#include "client/services/vpn/gateway_records.h"
#include "client/services/vpn/vpn_outputs.h"

namespace app {

// Milliseconds since 1970-01-01 UTC.
using EpochMsClock = std::function<std::int64_t()>;
std::int64_t systemEpochMs();

class VpnBackend {
 public:
  explicit VpnBackend(EpochMsClock now = systemEpochMs);
  virtual ~VpnBackend() = default;
  VpnBackend(const VpnBackend&) = delete;
  VpnBackend& operator=(const VpnBackend&) = delete;

  // The outputs live as long as the backend; init may run again after a
  // failed start-up attempt.
  virtual QCoro::Task<> init(VpnOutputs& outputs);
  virtual QCoro::Task<> connect(ConnectionInfo info) = 0;
  virtual QCoro::Task<> disconnect() = 0;
  virtual QCoro::Task<> requestCurrentState() = 0;
  virtual QCoro::Task<> setTrustedNetworks(std::vector<TrustedNetwork> networks) = 0;

  void setConnectedMsSinceEpoch(std::int64_t ms);

  std::int64_t connectedMsSinceEpoch() const { return connected_ms_since_epoch_; }
  std::int64_t lastElapsedSecs() const { return last_elapsed_secs_; }
  bool elapsedTimerRunning() const { return elapsed_timer_ != nullptr; }

 protected:
  VpnOutputs* outputs() const { return outputs_; }

 private:
  void tick();

  EpochMsClock now_;
  VpnOutputs* outputs_ = nullptr;
  std::int64_t connected_ms_since_epoch_ = 0;
  std::int64_t last_elapsed_secs_ = -1;
  std::unique_ptr<QTimer> elapsed_timer_;
};

}  // namespace app
