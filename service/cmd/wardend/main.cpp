#include <cstdlib>
#include <exception>

#include "service/logging/logging.h"
#include "service/run_wrapper/run_wrapper.h"

#ifndef WARDEND_BUILD_NUMBER
#define WARDEND_BUILD_NUMBER "dev"
#endif

namespace {

constexpr const char* kApplicationName = "Vantri Supervisor";

int runMain() {
  using namespace wardend;
  auto logFile = logging::Setup(kApplicationName);
  if (!logFile) return 1;
  logging::Infof("%s starting (build %s), logging to %s", kApplicationName, WARDEND_BUILD_NUMBER, logFile->path);

  auto outcome = run_wrapper::Run(logFile->path);
  if (!outcome) {
    logging::ErrorLogf("%s service failed: %v", kApplicationName, outcome.error());
    return 1;
  }
  logging::Infof("%s service stopped gracefully", kApplicationName);
  (void)logFile->writer->close();
  return outcome->exit_code;
}

}  // namespace

int main() {
  try {
    return runMain();
  } catch (const std::exception& e) {
    (void)wardend::logging::defaultLogger()->log(wardend::logging::Level::kError, e.what());
  } catch (...) {
    (void)wardend::logging::defaultLogger()->log(wardend::logging::Level::kError, "unknown failure");
  }
  // Exceptions that get this far end in 2, whereas a failed log setup or a failed run returns 1
  // from runMain.
  return 2;
}
