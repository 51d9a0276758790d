// What a shell command prints on its standard output (its status is not
// looked at). For tests, benchmarks and the lab's harness.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace test_support
