/*
 * Applies changes to the machine one at a time, remembers those that succeeded and undoes them in
 * reverse order.
 */
#include "service/core/machine_change.h"

#include "service/logging/logging.h"

namespace wardend::core {

common::Status TunnelSession::apply(std::unique_ptr<MachineChange> change) {
  if (auto applied = change->apply(); !applied) {
    if (auto reverted = change->revert(); !reverted) {
      logging::ErrorLogf("supervisor: could not undo the failed %s: %v", change->describe(), reverted.error());
    }
    // The change is destroyed on return and never joins changes_, so no later teardown reverts it
    // again.
    return applied;
  }
  changes_.push_back(std::move(change));
  return common::ok();
}

void TunnelSession::revertInto(MachineChange& change, std::vector<common::Error>& failures) {
  if (auto reverted = change.revert(); !reverted) {
    failures.push_back(reverted.error().wrap("revert " + change.describe()));
  }
}

std::vector<common::Error> TunnelSession::revertAll() {
  std::vector<common::Error> failures;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    revertInto(**it, failures);
  }
  // Failed changes are dropped too; another try depends on the records they left behind.
  changes_.clear();
  return failures;
}

}  // namespace wardend::core
