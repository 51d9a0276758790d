/*
 * Picks connect or disconnect from the shown state and starts the request inside reportFailure, so
 * the caller does not wait for the outcome.
 */
#include "client/services/vpn/vpn_controller.h"

#include "client/services/vpn/uncaught_error.h"
#include "client/services/vpn/vpn_service.h"

namespace app {
namespace {

// Holds the request by value, so it lives on in this coroutine after toggleConnection has
// returned, and an exception from it ends in the log.
QCoro::Task<> reportFailure(QCoro::Task<> request) {
  try {
    co_await std::move(request);
  } catch (...) {
    reportUncaughtError(std::current_exception());
  }
}

}  // namespace

VpnController::VpnController(std::shared_ptr<VpnService> service, const StateHolder<VpnUiState>& ui_state,
                             std::function<ConnectionInfo()> current_connection)
    : service_(std::move(service)), ui_state_(ui_state), current_connection_(std::move(current_connection)) {}

void VpnController::toggleConnection() {
  const VpnState& shown = ui_state_.state().vpnState;
  if (shown.is(VpnStateKind::connected) || shown.is(VpnStateKind::tunnelUnavailable)) {
    reportFailure(service_->disconnect());
  } else {
    reportFailure(service_->connect(current_connection_()));
  }
}

}  // namespace app
