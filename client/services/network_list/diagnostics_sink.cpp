/*
 * Picks the sink by the isDesktop flag alone and throws for other platforms, so callers get no
 * null pointer.
 */
#include "client/services/network_list/diagnostics_sink.h"

#include "client/utils/app_error.h"

namespace app {

std::shared_ptr<DiagnosticsSink> makeDiagnosticsSink(const DiagnosticsPlatform& platform) {
  if (!platform.isDesktop) throw AppError("Crashlytics not implemented for this platform type");
  return std::make_shared<NullDiagnosticsSink>();
}

}  // namespace app
