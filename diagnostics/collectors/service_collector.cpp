#include "diagnostics/collectors/service_collector.h"

#include <re2/re2.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "common/format.h"
#include "diagnostics/collectors/run_command.h"
#include "diagnostics/redaction/redact_text.h"

namespace diag::collectors {

namespace {

// Must name every key that serviceBlock reads; a key missing here would silently show its
// fallback.
constexpr const char* kProperties = "Id,Description,ActiveState,SubState,UnitFileState,Type,ExecStart,User,Requires,"
                                    "MainPID,FragmentPath";

// An empty value counts as missing, because systemctl prints unset properties as "User=" with
// nothing after the sign.
std::string valueOr(const std::map<std::string, std::string>& p, const std::string& key, const std::string& fallback) {
  auto it = p.find(key);
  return it == p.end() || it->second.empty() ? fallback : it->second;
}

// "{ path=/usr/bin/x ; argv[]=/usr/bin/x -a ; … }" → "/usr/bin/x -a".
std::string commandLineOf(const std::string& execStart) {
  // Text without the marker, including an empty string, is returned unchanged. The 7 is the length
  // of "argv[]=", and the command ends before the first " ;" after it.
  auto at = execStart.find("argv[]=");
  if (at == std::string::npos) return execStart;
  auto end = execStart.find(" ;", at);
  return execStart.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

struct Unit {
  std::string name;
  std::string description;
};

class Services final : public Collector {
 public:
  explicit Services(std::string systemctl) : systemctl_(std::move(systemctl)) {}
  std::string Name() const override { return "systemd-services"; }

  common::Status Collect(const Context& ctx, bundle::Writer& writer) const override {
    CommandOutput listed = runCommand(ctx, systemctl_,
                                      {"list-units", "--all", "--type=service", "--plain", "--no-legend", "--no-pager",
                                       "--full"});
    if (listed.error) {
      return common::fail(common::errorf("list services: %w", listed.error->wrap(trimmed(listed.output))));
    }
    std::vector<Unit> units;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      Unit unit;
      std::string load, active, sub;
      if (!(words >> unit.name >> load >> active >> sub)) continue;
      std::getline(words >> std::ws, unit.description);
      units.push_back(std::move(unit));
    }
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.name < b.name; });

    static const RE2 match(kServiceMatch);
    std::string text;
    std::size_t looked = 0;
    for (const Unit& unit : units) {
      if (ctx.done()) break;
      ++looked;
      if (!RE2::PartialMatch(unit.name, match) && !RE2::PartialMatch(unit.description, match)) continue;
      CommandOutput shown = runCommand(ctx, systemctl_, {"show", unit.name, "--property=" + std::string(kProperties)});
      if (shown.error) continue;
      std::map<std::string, std::string> properties;
      std::istringstream props(shown.output);
      while (std::getline(props, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) properties[line.substr(0, eq)] = line.substr(eq + 1);
      }
      text += serviceBlock(properties);
    }
    if (text.empty()) text = "(no services matched filter VT|Access|Nebula|Korvane)\n";
    auto cut = looked < units.size() ? cutShortBy(ctx) : common::ok();
    if (!cut) {
      text += common::sprintf("\n(%v; %d of %d services not looked at)\n", cut.error(), units.size() - looked,
                              units.size());
    }
    if (auto written = writer.WriteFile("linux/services/vantri-services.txt", redaction::RedactText(text)); !written) {
      return written;
    }
    return cut;
  }

 private:
  // The first line of systemctl's complaint keeps the warning on one line.
  static std::string trimmed(const std::string& s) {
    std::string first = s.substr(0, s.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
    return first.empty() ? "systemctl" : first;
  }
  std::string systemctl_;
};

}  // namespace

// Lays out one unit as labelled rows ending in a blank line, which separates the blocks. The
// Description row holds the unit file's path; the unit's own description is under DisplayName.
std::string serviceBlock(const std::map<std::string, std::string>& p) {
  std::string dependencies = valueOr(p, "Requires", "");
  // Requires is separated by spaces: "a.service b.service" becomes "a.service,b.service" here and
  // "a.service, b.service" after the loop.
  std::replace(dependencies.begin(), dependencies.end(), ' ', ',');
  std::string joined;
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    joined += dependencies[i];
    if (dependencies[i] == ',') joined += ' ';
  }
  std::string text;
  text += common::sprintf("Name:           %s\n", valueOr(p, "Id", ""));
  text += common::sprintf("DisplayName:    %s\n", valueOr(p, "Description", ""));
  text += common::sprintf("Description:    %s\n", valueOr(p, "FragmentPath", ""));
  text += common::sprintf("State:          %s (%s)\n", valueOr(p, "ActiveState", "unknown"), valueOr(p, "SubState", "unknown"));
  text += common::sprintf("StartType:      %s\n", valueOr(p, "UnitFileState", "unknown"));
  text += common::sprintf("ServiceType:    %s\n", valueOr(p, "Type", "unknown"));
  text += common::sprintf("BinaryPathName: %s\n", commandLineOf(valueOr(p, "ExecStart", "")));
  // A system service without a User setting runs as root, so that is the fallback.
  text += common::sprintf("ServiceStartName: %s\n", valueOr(p, "User", "root"));
  text += common::sprintf("Dependencies:   %s\n", joined);
  text += common::sprintf("ProcessId:      %s\n", valueOr(p, "MainPID", "0"));
  text += "\n";
  return text;
}

std::unique_ptr<Collector> serviceCollector(std::string systemctl) {
  return std::make_unique<Services>(std::move(systemctl));
}

}  // namespace diag::collectors
