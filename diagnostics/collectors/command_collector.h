// A collector that runs one system command and writes its combined output,
// redacted, as one entry. It succeeds whatever the command does (failures
// show inside the entry as a final "ERROR:" line), unless the collection's
// time limit killed the command: then it is cut short and says so.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/collectors/collector.h"

namespace diag::collectors {

inline constexpr std::chrono::seconds kDefaultCommandTimeout{15};

class CommandCollector final : public Collector {
 public:
  // A zero time-out means kDefaultCommandTimeout.
  CommandCollector(std::string name, std::string path, std::string command, std::vector<std::string> args,
                   std::chrono::nanoseconds timeout);

  std::string Name() const override { return name_; }
  [[nodiscard]] common::Status Collect(const Context& ctx, bundle::Writer& writer) const override;

 private:
  std::string name_;
  std::string path_;
  std::string command_;
  std::vector<std::string> args_;
  std::chrono::nanoseconds timeout_;
};

std::unique_ptr<Collector> cmd(std::string name, std::string path, std::string command, std::vector<std::string> args,
                               std::chrono::nanoseconds timeout);

// The event-log collectors: journalctl, newest first, at most `maxEvents`
// entries, 20 s, `filter` being journalctl's own selection arguments.
std::unique_ptr<Collector> journal(std::string name, std::string path, std::vector<std::string> filter,
                                   int maxEvents);

// "> command args" , two line ends, the output, and "\nERROR: %v\n" on failure.
std::string commandReport(const std::string& command, const std::vector<std::string>& args,
                          const std::string& output, const std::optional<common::Error>& error);

}  // namespace diag::collectors
