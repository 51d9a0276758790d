// The marks a takeover leaves until it is undone, read the same way on every
// machine of the kill campaign.
#include <nlohmann/json.hpp>

#include <filesystem>

#include "bench/kill_campaign_machine.h"
#include "service/network_interface/dns_backends.h"

namespace bench {

// Collects one line of text per leftover record from three places: the two JSON lists, the kept
// resolv.conf and the config folder. It only reads, so it can run while the service does.
std::string takeoverMarks(const std::string& storageRoot, const std::string& resolvConf) {
  std::string marks;
  const std::filesystem::path root = storageRoot;
  for (const char* list : {"dns_taken_over.json", "ipv6_disabled.json"}) {
    const std::string text = lab::readFile(root / list);
    if (text.empty()) continue;
    // Parsing without exceptions turns a damaged file into a discarded value, which is reported as
    // a mark. A list of [] means nothing is taken over and is skipped.
    const auto names = nlohmann::json::parse(text, nullptr, false);
    if (names.is_array() && names.empty()) continue;
    marks += std::string(list) + " lists " + (names.is_discarded() ? "(unreadable) " + text : names.dump()) + "\n";
  }
  const std::string original = resolvConf + wardend::network_interface::kResolvConfOriginalSuffix;
  // symlink_status does not follow links, so a kept original that is a dangling symlink still
  // counts.
  if (std::filesystem::exists(std::filesystem::symlink_status(original))) marks += original + " present\n";
  std::error_code error;
  // With the error code, a missing config folder gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(root / "config", error)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("previous_dns_") && !name.ends_with("_last.json")) marks += name + " present\n";
  }
  return marks;
}

}  // namespace bench
