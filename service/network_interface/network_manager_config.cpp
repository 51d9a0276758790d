/*
 * Decides from printed configuration text whether one device is managed. The text is split line by
 * line into sections kept in file order, then two passes run over them. Keyfile unmanaged lists
 * come first, so a hit there gives false wherever that section stands; among the device sections,
 * the first that applies and sets managed decides. Both passes test the device through the same
 * list matcher, and nothing is kept between calls.
 */
#include "service/network_interface/network_manager_config.h"

#include <fnmatch.h>

#include <sstream>
#include <vector>

namespace wardend::network_interface {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// NetworkManager's device lists are separated by "," or ";".
std::vector<std::string> specs(const std::string& list) {
  std::vector<std::string> out;
  std::string item;
  // The added comma closes the last item, so "a;b" gives both a and b; blank items between
  // separators are dropped.
  for (char c : list + ",") {
    if (c == ',' || c == ';') {
      if (auto word = trimmed(item); !word.empty()) out.push_back(word);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

bool matches(const std::string& list, const std::string& ifname, const std::string& type) {
  for (const std::string& spec : specs(list)) {
    if (spec == "*") return true;
    if (spec.rfind("interface-name:", 0) == 0) {
      std::string pattern = spec.substr(15);
      // A leading "=" or "~" is dropped, so "=halcyra0" and "halcyra*" both go through the same
      // glob match.
      if (!pattern.empty() && (pattern[0] == '=' || pattern[0] == '~')) pattern.erase(0, 1);
      if (fnmatch(pattern.c_str(), ifname.c_str(), 0) == 0) return true;
    } else if (spec.rfind("type:", 0) == 0) {
      if (spec.substr(5) == type) return true;
    }
  }
  return false;
}

bool truthy(const std::string& value) { return value == "1" || value == "true" || value == "yes" || value == "on"; }

}  // namespace

bool networkManagerManagesDevice(const std::string& printed_config, const std::string& ifname,
                                 const std::string& type) {
  struct Section {
    std::string name;
    std::string match;
    std::string managed;
    std::string unmanaged_devices;
  };
  std::vector<Section> sections;
  std::istringstream lines(printed_config);
  for (std::string line; std::getline(lines, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), "", "", ""});
      continue;
    }
    if (sections.empty()) continue;
    // The split is at the first "=", so "match-device=interface-name:=eth0" keeps its second one
    // in the value.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
    if (key == "match-device") sections.back().match = value;
    if (key == "managed") sections.back().managed = value;
    if (key == "unmanaged-devices") sections.back().unmanaged_devices = value;
  }
  for (const Section& section : sections) {
    if (section.name == "keyfile" && matches(section.unmanaged_devices, ifname, type)) return false;
  }
  for (const Section& section : sections) {
    // An empty managed counts as unset and leaves the decision to a later section.
    if (section.name.rfind("device", 0) != 0 || section.managed.empty()) continue;
    // A section without match-device applies to every device.
    if (!section.match.empty() && !matches(section.match, ifname, type)) continue;
    return truthy(section.managed);
  }
  return false;
}

}  // namespace wardend::network_interface
