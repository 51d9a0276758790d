// What the document and the tree reader share about libfyaml: its
// diagnostics collected instead of printed, errors at a position, and its
// styles as ours. A Diagnostics belongs to the one parse it configures.
#pragma once

#include <libfyaml.h>

#include <string_view>

#include "common/error.h"
#include "common/yaml.h"

namespace common::yaml {

// "yaml: line L column C: <what>".
Error positionedError(int line, int column, std::string_view what);

ScalarStyle styleOf(fy_node_style style);
ScalarStyle styleOf(fy_scalar_style style);

// Collects the parser's diagnostics instead of printing them.
class Diagnostics {
 public:
  Diagnostics() {
    fy_diag_cfg cfg;
    fy_diag_cfg_default(&cfg);
    cfg.fp = nullptr;
    cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag_ = fy_diag_create(&cfg);
    if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  }
  ~Diagnostics() {
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  fy_parse_cfg parseConfig() const {
    fy_parse_cfg cfg{};
    cfg.flags = FYPCF_QUIET;
    cfg.diag = diag_;
    return cfg;
  }

  bool hasErrors() const {
    void* iter = nullptr;
    return diag_ != nullptr && fy_diag_errors_iterate(diag_, &iter) != nullptr;
  }

  Error firstError() const {
    void* iter = nullptr;
    if (diag_ != nullptr) {
      if (fy_diag_error* e = fy_diag_errors_iterate(diag_, &iter)) {
        return positionedError(e->line, e->column, e->msg != nullptr ? e->msg : "error");
      }
    }
    return Error("yaml: invalid document", ErrorKind::kInvalid);
  }

 private:
  fy_diag* diag_ = nullptr;
};

}  // namespace common::yaml
