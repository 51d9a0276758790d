// The run-time profiles behind the diagnostic listener. Each is built from
// what the OS and the allocator say about the process (ids, names, states,
// sizes, addresses), never from memory contents. Thread-safe.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"
#include "common/stop_signal.h"

namespace wardend::pprof {

// Every thread of the process: its id, name and state; `detailed` adds the
// kernel wait channel and kernel stack of each, and the calling thread's own
// user stack.
std::string threadReport(bool detailed);

// Heap statistics: allocator totals and the process's memory figures.
std::string heapReport();

// The allocator's own section of the heap report; says which allocator it is.
std::string allocatorReport();

// Records a CPU profile for `duration` (cut short when `stop` is raised) and
// returns the profile file's bytes. Fails with kind kExists while another
// profile runs, kUnsupported when the build has no CPU profiler.
[[nodiscard]] common::Result<std::string> cpuProfile(std::chrono::seconds duration, const common::StopSignal& stop);

}  // namespace wardend::pprof
