/*
 * Runs one system command under a time limit and turns whatever it printed into a single redacted
 * bundle entry. Collect bounds the collection's context with the collector's own limit, passes it
 * to runCommand, formats the result with commandReport and writes it; cmd and journal only build
 * such collectors with their arguments filled in.
 */
#include "diagnostics/collectors/command_collector.h"

#include "common/format.h"
#include "diagnostics/collectors/run_command.h"
#include "diagnostics/redaction/redact_text.h"

namespace diag::collectors {

CommandCollector::CommandCollector(std::string name, std::string path, std::string command,
                                   std::vector<std::string> args, std::chrono::nanoseconds timeout)
    : name_(std::move(name)),
      path_(std::move(path)),
      command_(std::move(command)),
      args_(std::move(args)),
      timeout_(timeout.count() == 0 ? std::chrono::nanoseconds(kDefaultCommandTimeout) : timeout) {}

std::string commandReport(const std::string& command, const std::vector<std::string>& args,
                          const std::string& output, const std::optional<common::Error>& error) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  // The output is appended outside the format call, so percent signs in it stay as they are.
  // Arguments are joined by single blanks without quoting, so the heading does not show where one
  // ends.
  std::string text = common::sprintf("> %s %s\n\n", command, joined) + output;
  if (error) text += common::sprintf("\nERROR: %v\n", *error);
  return text;
}

common::Status CommandCollector::Collect(const Context& ctx, bundle::Writer& writer) const {
  // The earlier end wins: a 20 s command in a collection with 200 ms left gets 200 ms.
  Context bounded = Context::withTimeout(ctx, timeout_);
  CommandOutput out = runCommand(bounded, command_, args_);
  // Write errors of the shared writer are not this collector's failure.
  (void)writer.WriteFile(path_, redaction::RedactText(commandReport(command_, args_, out.output, out.error)));
  // The command's own time-out is part of what it reports; the whole
  // collection's end is not.
  if (out.error && (common::isTimeout(*out.error) || common::isClosed(*out.error))) return cutShortBy(ctx);
  // A non-zero exit or a missing program also ends here, since the entry already tells of it.
  return common::ok();
}

std::unique_ptr<Collector> cmd(std::string name, std::string path, std::string command, std::vector<std::string> args,
                               std::chrono::nanoseconds timeout) {
  return std::make_unique<CommandCollector>(std::move(name), std::move(path), std::move(command), std::move(args),
                                            timeout);
}

std::unique_ptr<Collector> journal(std::string name, std::string path, std::vector<std::string> filter,
                                   int maxEvents) {
  std::vector<std::string> args = {"--no-pager", "--reverse", "--output=short-iso", "--lines=" + std::to_string(maxEvents)};
  args.insert(args.end(), filter.begin(), filter.end());
  return cmd(std::move(name), std::move(path), "journalctl", std::move(args), std::chrono::seconds(20));
}

}  // namespace diag::collectors
