// With tcmalloc linked: its statistics and its heap sample (allocation sites
// and sizes in the pprof heap format; sampling follows TCMALLOC_SAMPLE_PARAMETER,
// and tcmalloc says so in the sample when it is off).
#include <gperftools/malloc_extension.h>

#include "service/pprof/profiles.h"

namespace wardend::pprof {

std::string allocatorReport() {
  char stats[16 * 1024];
  stats[0] = '\0';
  MallocExtension::instance()->GetStats(stats, sizeof stats);
  std::string sample;
  MallocExtension::instance()->GetHeapSample(&sample);
  std::string out = "allocator: tcmalloc (mallinfo2 above counts only glibc's own arenas, which stay unused)\n\n";
  out += stats;
  out += "\nheap sample:\n";
  out += sample;
  return out;
}

}  // namespace wardend::pprof
