// The build without tcmalloc (the sanitizer build): there is no heap sample.
#include "service/pprof/profiles.h"

namespace wardend::pprof {

std::string allocatorReport() {
  return "allocator: system malloc\nheap sample: unavailable (this build does not link tcmalloc)\n";
}

}  // namespace wardend::pprof
