// The Nebula process of one connect as a change to the machine. Its crash
// record is the process record (nebula_record.h) that the start keeps and
// the kill reads, so a start after a crash stops a Nebula left running and
// never a program that took its pid since. Used under the server's main
// lock only.
#pragma once

#include <string>

#include "service/core/machine_change.h"
#include "service/core/nebula_supervision.h"

namespace wardend::core {

class NebulaRun final : public MachineChange {
 public:
  // `supervisor` outlives the change; `configPath` as startNebula takes it.
  NebulaRun(NebulaSupervisor& supervisor, std::string configPath);

  std::string describe() const override { return "nebula process"; }
  // Starts Nebula (startNebula: strays killed first, the pid recorded).
  [[nodiscard]] common::Status apply() override;
  // stopNebula, once the start held. What a failed start left (an open log,
  // a process it could not watch) stays for the teardown's stopNebula.
  [[nodiscard]] common::Status revert() override;

 private:
  NebulaSupervisor& supervisor_;
  std::string config_path_;
  bool started_ = false;
};

}  // namespace wardend::core
