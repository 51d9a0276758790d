// Where collectors put bundle entries. Implementations say which threads may
// call them; the zip writer takes calls from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace diag::bundle {

class Writer {
 public:
  virtual ~Writer() = default;
  // Adds an entry holding `bytes`.
  [[nodiscard]] virtual common::Status WriteFile(std::string_view name, std::string_view bytes) = 0;
  // Adds an entry holding the content of the file at `path`.
  [[nodiscard]] virtual common::Status AddFile(std::string_view name, const std::string& path) = 0;
};

}  // namespace diag::bundle
