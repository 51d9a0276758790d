// One kind of evidence gathered into bundle entries. Collectors run at the
// same time, one task each; a collector keeps no state shared with others.
#pragma once

#include <string>

#include "common/error.h"
#include "diagnostics/bundle/writer.h"
#include "diagnostics/collectors/context.h"

namespace diag::collectors {

class Collector {
 public:
  virtual ~Collector() = default;
  virtual std::string Name() const = 0;
  // An error is the collector's failure; the bundle is written regardless.
  [[nodiscard]] virtual common::Status Collect(const Context& ctx, bundle::Writer& writer) const = 0;
};

}  // namespace diag::collectors
