/*
 * Passes apply and revert on to the supervisor, with a flag that lets revert stop Nebula only once
 * after a start that succeeded.
 */
#include "service/core/nebula_run.h"

namespace wardend::core {

NebulaRun::NebulaRun(NebulaSupervisor& supervisor, std::string configPath)
    : supervisor_(supervisor), config_path_(std::move(configPath)) {}

common::Status NebulaRun::apply() {
  auto started = supervisor_.startNebula(config_path_);
  started_ = started.has_value();
  return started;
}

common::Status NebulaRun::revert() {
  if (!started_) return common::ok();
  started_ = false;
  return supervisor_.stopNebula();
}

}  // namespace wardend::core
