#include <iostream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics/cli.h"

int main(int argc, char** argv) {
  const diag::BuildInfo build{HX_VERSION, HX_BUILD_NUMBER, HX_GIT_COMMIT};
  std::vector<std::string> args(argv + 1, argv + argc);
  return diag::runCommandLine(argc > 0 ? argv[0] : "", args, std::cout, std::cerr, build, diag::collectors::Settings{});
}
