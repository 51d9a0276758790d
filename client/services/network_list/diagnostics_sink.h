// Where the client reports the user's identifier and recorded errors for
// crash analysis. On the desktop nothing is collected: the sink is the null
// sink. UI thread only.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace app {

// The facts about the platform the sink is chosen and initialised with.
struct DiagnosticsPlatform {
  bool isDesktop = true;
  std::string productVersion;
};

class DiagnosticsSink {
 public:
  virtual ~DiagnosticsSink() = default;
  virtual void init(const DiagnosticsPlatform& platform) = 0;
  virtual void setUserIdentifier(const std::string& id) = 0;
  // `reason` says what failed, for sinks that keep non-fatal errors.
  virtual void recordError(const std::exception_ptr& error, const std::string& trace, const std::string& reason) = 0;
};

class NullDiagnosticsSink : public DiagnosticsSink {
 public:
  void init(const DiagnosticsPlatform&) override {}
  void setUserIdentifier(const std::string&) override {}
  void recordError(const std::exception_ptr&, const std::string&, const std::string&) override {}
};

// The null sink for the desktop; any other platform raises AppError
// "Crashlytics not implemented for this platform type" (no crash-report
// service is built into this client).
std::shared_ptr<DiagnosticsSink> makeDiagnosticsSink(const DiagnosticsPlatform& platform);

}  // namespace app
