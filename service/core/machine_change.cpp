#include "service/core/machine_change.h"

#include <algorithm>

namespace wardend::core {

common::Status TunnelSession::apply(std::unique_ptr<MachineChange> change) {
  if (auto applied = change->apply(); !applied) {
    const std::string what = change->describe();
    if (auto reverted = change->revert(); !reverted) {
      return common::fail(common::Error::withCause(
          "apply " + what + ": " + applied.error().message() + " (and its undo: " + reverted.error().message() + ")",
          applied.error()));
    }
    return common::fail(applied.error().wrap("apply " + what));
  }
  changes_.push_back(std::move(change));
  return common::ok();
}

std::vector<common::Error> TunnelSession::revertAll() {
  std::vector<common::Error> failures;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (auto reverted = (*it)->revert(); !reverted) failures.push_back(reverted.error().wrap("revert " + (*it)->describe()));
  }
  changes_.clear();
  return failures;
}

}  // namespace wardend::core
