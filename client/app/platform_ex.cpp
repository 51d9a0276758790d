/*
 * Joins the build's version and number into one text when init runs; until then productVersion()
 * is empty, so start-up awaits init first.
 */
#include "client/app/platform_ex.h"

#include "client/app/build_info.h"

namespace app {

std::string productVersionText(const std::string& version, const std::string& buildNumber) {
  return buildNumber.empty() ? version : version + " build " + buildNumber;
}

QCoro::Task<> PlatformEx::init() {
  product_version_ = productVersionText(build_info::kVersion, build_info::kBuildNumber);
  co_return;
}

}  // namespace app
