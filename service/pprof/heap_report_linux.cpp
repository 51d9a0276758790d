// Heap figures from glibc's mallinfo2 (as `malloc_stats` prints them) and the
// process's memory lines of /proc/self/status (as `grep Vm /proc/self/status`).
#include <malloc.h>

#include "common/format.h"
#include "service/pprof/proc_file_linux.h"
#include "service/pprof/proc_text.h"
#include "service/pprof/profiles.h"

namespace wardend::pprof {

std::string heapReport() {
  const struct mallinfo2 info = ::mallinfo2();
  std::string out = "heap statistics\n\nmallinfo2:\n";
  out += common::sprintf("arena (bytes from sbrk): %d\n", info.arena);
  out += common::sprintf("hblkhd (bytes in mmap blocks): %d\n", info.hblkhd);
  out += common::sprintf("hblks (mmap blocks): %d\n", info.hblks);
  out += common::sprintf("uordblks (bytes in use): %d\n", info.uordblks);
  out += common::sprintf("fordblks (bytes free): %d\n", info.fordblks);
  out += common::sprintf("keepcost (releasable at the top): %d\n", info.keepcost);

  out += "\nprocess memory (/proc/self/status):\n";
  auto status = readProcFile("/proc/self/status");
  out += status ? memoryLines(*status) : common::sprintf("unavailable (%v)\n", status.error());

  out += "\n" + allocatorReport();
  return out;
}

}  // namespace wardend::pprof
