// The arguments the host hands to the client module. Pure function.
#pragma once

#include <string>
#include <vector>

namespace host {

// The program's arguments without the program name; "--started-at-login"
// first when `at_login`.
std::vector<std::string> clientArguments(const std::vector<std::string>& program_arguments, bool at_login);

// True when `autostart_task` (VANTRI_AUTOSTART_TASK, set by the XDG autostart
// entry) names the startup task "VantriUIAutoStart".
bool startedAtLogin(const char* autostart_task);

}  // namespace host
