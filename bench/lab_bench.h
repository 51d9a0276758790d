// What the benchmarks against the lab share: the median of a set of
// figures, and bringing the lab and its wardend up with the failure printed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lab/tests/lab_world.h"

namespace bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Brings the lab up and starts wardend in it; false (with the reason on
// stderr, after `name`) when either fails.
inline bool startLab(lab::LabWorld& world, const char* name) {
  std::string error = world.up();
  if (error.empty()) error = world.startWardend();
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  return error.empty();
}

}  // namespace bench
