// The 23 collectors of a bundle, in their fixed order.
#pragma once

#include <memory>
#include <vector>

#include "diagnostics/collectors/collector.h"
#include "diagnostics/collectors/settings.h"

namespace diag::collectors {

// `includeSensitive` is handed on; no collector changes what it gathers by it.
std::vector<std::unique_ptr<Collector>> DefaultCollectors(bool includeSensitive, const Settings& settings);

}  // namespace diag::collectors
