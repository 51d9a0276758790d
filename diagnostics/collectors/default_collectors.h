// The 24 collectors of a bundle, in their fixed order: the 23 slots of the
// Windows tool in their Linux form, and the service's own journal.
#pragma once

#include <memory>
#include <vector>

#include "diagnostics/collectors/collector.h"
#include "diagnostics/collectors/settings.h"

namespace diag::collectors {

// `includeSensitive` is handed on; no collector changes what it gathers by it.
std::vector<std::unique_ptr<Collector>> DefaultCollectors(bool includeSensitive, const Settings& settings);

}  // namespace diag::collectors
