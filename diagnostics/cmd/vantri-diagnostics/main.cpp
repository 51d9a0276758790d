#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "diagnostics/bundle/caller.h"
#include "diagnostics/collectors/settings.h"
#include "diagnostics/diagnostics/cli.h"

int main(int argc, char** argv) {
  const diag::BuildInfo build{HX_VERSION, HX_BUILD_NUMBER, HX_GIT_COMMIT};
  std::vector<std::string> args(argv + 1, argv + argc);
  auto caller = diag::bundle::pkexecCaller();
  if (!caller) {
    std::cerr << caller.error().message() << "\n";
    return 1;
  }
  diag::collectors::Settings settings;
  if (*caller) {
    // Root collecting for a user takes nothing from that user's
    // environment: not the data folder, not the probe targets, not the
    // programs found through PATH.
    diag::bundle::useFixedEnvironment(**caller);
  } else if (const char* path = std::getenv("VANTRI_DIAGNOSTICS_SETTINGS"); path != nullptr && *path != '\0') {
    // Where probes and pings go: the public defaults, or the file named here
    // (support desks and the lab point them elsewhere).
    auto loaded = diag::collectors::loadSettings(path);
    if (!loaded) {
      std::cerr << loaded.error().message() << "\n";
      return 1;
    }
    settings = std::move(*loaded);
  }
  return diag::runCommandLine(argc > 0 ? argv[0] : "", args, std::cout, std::cerr, build, settings, *caller);
}
