// The description of the platform the client runs on, made once by start-up
// and then shared read-only with the services. UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <string>

#include "client/services/vpn/vpn_service.h"

namespace app {

enum class TargetPlatformType { desktop, mobile };

class PlatformEx {
 public:
  // Reads the version this build carries; the other fields are fixed.
  QCoro::Task<> init();

  // The version, then " build " and the build number when there is one.
  const std::string& productVersion() const { return product_version_; }
  // The client's tunnel is driven through the supervisor service, which the
  // services know as the `windows` platform.
  TargetPlatformEx targetPlatform() const { return TargetPlatformEx::windows; }
  TargetPlatformType targetPlatformType() const { return TargetPlatformType::desktop; }
  bool isWindows() const { return targetPlatform() == TargetPlatformEx::windows; }
  bool isMacOS() const { return targetPlatform() == TargetPlatformEx::macos; }
  bool isDesktop() const { return targetPlatformType() == TargetPlatformType::desktop; }

 private:
  std::string product_version_;
};

// "1.2.3" with "42" gives "1.2.3 build 42"; an empty build number gives the
// version alone.
std::string productVersionText(const std::string& version, const std::string& buildNumber);

}  // namespace app
