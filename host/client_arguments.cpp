/*
 * Builds the client's argument list by copying, with the login flag decided by an exact text
 * match.
 */
#include "host/client_arguments.h"

#include <string_view>

namespace host {

std::vector<std::string> clientArguments(const std::vector<std::string>& program_arguments, bool at_login) {
  std::vector<std::string> args;
  if (at_login) args.emplace_back("--started-at-login");
  // An empty list has no begin() + 1, hence the size test.
  if (program_arguments.size() > 1) args.insert(args.end(), program_arguments.begin() + 1, program_arguments.end());
  return args;
}

bool startedAtLogin(const char* autostart_task) {
  return autostart_task != nullptr && std::string_view(autostart_task) == "VantriUIAutoStart";
}

}  // namespace host
